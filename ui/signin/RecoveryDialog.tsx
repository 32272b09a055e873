import { useState } from 'preact/hooks';

import { Banner, Button, Dialog, Field } from '../app/ui';
import { checkRecoveryRequest, recoverPassword, recoveryFailureMessage, type RecoveryFieldErrors } from './recovery';

export interface RecoveryDialogProps {
  onClose: () => void;
  /** Sends the request; the default is the company server. */
  recover?: typeof recoverPassword;
}

function codesLeftText(left: number): string {
  if (left === 0) return 'You have no recovery codes left. Ask another Administrator to create new ones.';
  return left === 1 ? 'You have 1 recovery code left.' : `You have ${left} recovery codes left.`;
}

/** Sets a new password with a recovery code (Administrators who forgot theirs). */
export function RecoveryDialog({ onClose, recover = recoverPassword }: RecoveryDialogProps) {
  const [username, setUsername] = useState('');
  const [code, setCode] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [errors, setErrors] = useState<RecoveryFieldErrors>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [codesLeft, setCodesLeft] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: Event) => {
    event.preventDefault();
    if (busy) return;
    setFailure(null);
    const checked = checkRecoveryRequest({ username, code, newPassword });
    if ('errors' in checked) {
      setErrors(checked.errors);
      return;
    }
    setErrors({});
    setBusy(true);
    try {
      setCodesLeft(await recover(checked.request));
      setNewPassword('');
      setCode('');
    } catch (error) {
      setFailure(recoveryFailureMessage(error));
    } finally {
      setBusy(false);
    }
  };

  if (codesLeft !== null) {
    return (
      <Dialog title="Password changed" onClose={onClose} size="small" actions={<Button kind="primary" onClick={onClose}>Back to sign-in</Button>}>
        <Banner kind="success">Your new password is set. Sign in with it now.</Banner>
        <p>{codesLeftText(codesLeft)}</p>
      </Dialog>
    );
  }

  return (
    <Dialog title="Reset your password with a recovery code" onClose={onClose} dismissible={!busy}>
      <form id="recovery-form" class="stack" onSubmit={submit} noValidate>
        <p>Enter your username, one of the recovery codes you saved when you switched on two-step sign-in, and a new password.</p>
        <Field label="Username" value={username} onValue={setUsername} autoComplete="username" error={errors.username} autoFocus required />
        <Field
          label="Recovery code"
          value={code}
          onValue={setCode}
          autoComplete="off"
          placeholder="XXXX-XXXX-XXXX-XXXX"
          error={errors.code}
          required
        />
        <Field
          label="New password"
          type="password"
          value={newPassword}
          onValue={setNewPassword}
          autoComplete="new-password"
          hint="10 to 72 characters with at least one letter and one digit."
          error={errors.newPassword}
          required
        />
        {failure && <Banner kind="error">{failure}</Banner>}
        <div class="row row--end">
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button kind="primary" type="submit" busy={busy}>
            Set new password
          </Button>
        </div>
      </form>
    </Dialog>
  );
}
