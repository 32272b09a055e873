import { useState } from 'preact/hooks';

import { toAppError } from '../bridge/errors';
import { useAppState } from '../app/hooks';
import { BrandLogo } from '../app/screens/BrandLogo';
import { sessionFlows } from '../app/session_flows';
import { Banner, Button, Field } from '../app/ui';
import { RecoveryDialog } from './RecoveryDialog';

const NOT_IN_THIS_BUILD = 'Signing in is not available in this version of the app.';

function PasswordForm() {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [recovering, setRecovering] = useState(false);
  const signIn = sessionFlows().signIn;

  const submit = async (event: Event) => {
    event.preventDefault();
    if (!signIn || busy) return;
    setError(null);
    setBusy(true);
    try {
      await signIn(username.trim(), password);
    } catch (failure) {
      setError(toAppError(failure).message);
    } finally {
      setPassword('');
      setBusy(false);
    }
  };

  return (
    <>
    <form class="stack" onSubmit={submit} noValidate aria-label="Sign in">
      <Field label="Username" value={username} onValue={setUsername} autoComplete="username" maxLength={64} autoFocus required />
      <Field
        label="Password"
        type="password"
        value={password}
        onValue={setPassword}
        autoComplete="current-password"
        maxLength={256}
        required
      />
      {error && <Banner kind="error">{error}</Banner>}
      {!signIn && <p class="muted">{NOT_IN_THIS_BUILD}</p>}
      <div class="row row--end">
        <Button kind="ghost" onClick={() => setRecovering(true)} disabled={busy}>
          Use a recovery code
        </Button>
        <Button
          kind="primary"
          type="submit"
          busy={busy}
          disabled={!signIn || username.trim() === '' || password === ''}
        >
          Sign in
        </Button>
      </div>
    </form>
    {recovering && <RecoveryDialog onClose={() => setRecovering(false)} />}
    </>
  );
}

function CodeForm() {
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const flows = sessionFlows();

  const submit = async (event: Event) => {
    event.preventDefault();
    if (!flows.verifyMfa || busy) return;
    setError(null);
    setBusy(true);
    try {
      await flows.verifyMfa(code.trim());
    } catch (failure) {
      setError(toAppError(failure).message);
      setCode('');
    } finally {
      setBusy(false);
    }
  };

  return (
    <form class="stack" onSubmit={submit} noValidate aria-label="Two-step sign-in">
      <p>Enter the current 6-digit code from your authenticator app.</p>
      <Field
        label="6-digit code"
        value={code}
        onValue={(value) => setCode(value.replace(/\s+/g, ''))}
        inputMode="numeric"
        autoComplete="one-time-code"
        autoFocus
        error={error}
        required
      />
      <div class="row row--end">
        {flows.signOut && <Button onClick={() => void flows.signOut?.(null, 'logout')}>Cancel</Button>}
        <Button kind="primary" type="submit" busy={busy} disabled={!flows.verifyMfa || code === ''}>
          Verify
        </Button>
      </div>
    </form>
  );
}

/** The sign-in screen; in phase `mfa` it asks for the two-step code instead. */
export function SignInScreen() {
  const phase = useAppState((s) => s.phase);
  const branding = useAppState((s) => s.branding);
  const message = useAppState((s) => s.signInMessage);
  const mfa = phase === 'mfa';
  return (
    <main class="screen screen--centered" data-screen={phase === 'mfa' ? 'mfa' : 'signin'}>
      <BrandLogo branding={branding} size={56} />
      <h1 class="product-name">{branding.appDisplayName}</h1>
      <p class="lead">{branding.companyName}</p>
      <div class="card">
        <h2>{mfa ? 'Two-step sign-in' : 'Sign in'}</h2>
        {message && !mfa && (
          <div style={{ marginBottom: '1rem' }}>
            <Banner kind="info">{message}</Banner>
          </div>
        )}
        {mfa ? <CodeForm /> : <PasswordForm />}
      </div>
    </main>
  );
}
