import { useState } from 'preact/hooks';

import { host, type ParsedConnectionCode } from '../../bridge/commands';
import { toAppError } from '../../bridge/errors';
import { useAppState } from '../hooks';
import { connectTo, dropConnection } from '../runtime';
import { sessionFlows } from '../session_flows';
import { appStore, type FirstStartTab } from '../state';
import { Banner, Button, Field, Tabs } from '../../design';
import { BrandLogo } from './BrandLogo';

const TABS = [
  { key: 'setup' as const, label: 'Set up a server' },
  { key: 'signin' as const, label: 'Connect this PC with a code' },
];

/** The part of a connection code the user may see: the server's host name. */
function serverHost(parsed: ParsedConnectionCode): string {
  try {
    return new URL(parsed.backendUrl).host;
  } catch {
    return parsed.backendUrl;
  }
}

function SetupTab() {
  return (
    <div class="stack">
      <p>
        Administrators set up the company server once. The app guides you through creating it on Supabase, or
        connecting a server your company runs itself, and creates the first Administrator.
      </p>
      <div class="row">
        <Button kind="primary" onClick={() => appStore.set({ phase: 'setup', setup: { saved: null, wizardStep: 1 } })}>
          Set up a new company server
        </Button>
      </div>
    </div>
  );
}

function ConnectTab({ initialCode }: { initialCode: string }) {
  const [code, setCode] = useState(initialCode);
  const [error, setError] = useState<string | null>(null);
  const [checked, setChecked] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const registerPc = sessionFlows().registerPc;

  const submit = async (event: Event) => {
    event.preventDefault();
    setError(null);
    setChecked(null);
    const text = code.trim();
    if (text === '') {
      setError('Please paste the PC connection code from your Admin.');
      return;
    }
    setBusy(true);
    try {
      const parsed = await host.connectionParse(text);
      if (!registerPc) {
        setChecked(serverHost(parsed));
        return;
      }
      try {
        const connection = await registerPc(text);
        await connectTo(connection, false);
      } catch (failure) {
        dropConnection();
        throw failure;
      }
    } catch (failure) {
      setError(toAppError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form class="stack" onSubmit={submit} noValidate>
      <p>Paste the PC connection code that your Admin gave you. It begins with “CRVC1-”.</p>
      <Field
        label="PC connection code"
        value={code}
        onValue={(value) => {
          setCode(value);
          setError(null);
          setChecked(null);
        }}
        error={error}
        autoComplete="off"
        required
      />
      {checked !== null && (
        <Banner kind="warning" title="This code is valid">
          It connects to {checked}. Registering this PC with your company server is not available in this version of
          the app.
        </Banner>
      )}
      <div class="row row--end">
        <Button kind="primary" type="submit" busy={busy}>
          Connect this PC
        </Button>
      </div>
    </form>
  );
}

export function FirstStartScreen() {
  const branding = useAppState((s) => s.branding);
  const tab = useAppState((s) => s.firstStartTab);
  const message = useAppState((s) => s.firstStartMessage);
  const code = useAppState((s) => s.firstStartCode);
  const select = (key: FirstStartTab) => appStore.set({ firstStartTab: key, firstStartMessage: null });

  return (
    <main class="screen screen--centered" data-screen="first_start">
      <BrandLogo branding={branding} size={56} />
      <h1 class="product-name">Welcome to {branding.appDisplayName}</h1>
      <p class="lead">Connect this PC to your company server, or set up a new server.</p>
      <div class="card">
        {message && (
          <div class="stack" style={{ marginBottom: '1rem' }}>
            <Banner kind="error">{message}</Banner>
          </div>
        )}
        <Tabs label="How to start" tabs={TABS} selected={tab} onSelect={select}>
          {tab === 'setup' ? <SetupTab /> : <ConnectTab key={code ?? ''} initialCode={code ?? ''} />}
        </Tabs>
      </div>
    </main>
  );
}
