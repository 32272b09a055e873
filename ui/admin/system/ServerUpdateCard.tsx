// "Company server update": brings the connected company server to the server
// bundle shipped with this app, through the host as the set-up does.

import { useState } from 'preact/hooks';

import { Banner, Button, Field, ProgressBar } from '../../design';
import type { SystemDeps } from './deps';
import { SERVER_UPDATE_GUIDE_TEXT, updateFailure, updateStepText, type UpdateFailure } from './server_update';
import { serverUpdatedText } from './system';

const SERVICE_KEY_HINT =
  'Only for a server your company runs itself. Leave it empty for a server in Supabase’s cloud: you sign in to Supabase instead.';

export function ServerUpdateCard({ deps }: { deps: SystemDeps }) {
  const [serviceKey, setServiceKey] = useState('');
  const [busy, setBusy] = useState<'update' | 'sign_in' | null>(null);
  const [step, setStep] = useState<{ text: string; done: number; total: number } | null>(null);
  const [updatedTo, setUpdatedTo] = useState<string | null>(null);
  const [failure, setFailure] = useState<UpdateFailure | null>(null);

  const update = async () => {
    const key = serviceKey.trim();
    setBusy('update');
    setFailure(null);
    setUpdatedTo(null);
    setStep(null);
    try {
      const answer = await deps.host.provisionUpdateServer((message) => {
        const next = updateStepText(message);
        if (next) setStep(next);
      }, key === '' ? undefined : key);
      setUpdatedTo(typeof answer?.serverVersion === 'string' ? answer.serverVersion : '—');
      setServiceKey('');
    } catch (error) {
      setFailure(updateFailure(error, key !== ''));
    } finally {
      setBusy(null);
      setStep(null);
    }
  };

  const signIn = async () => {
    setBusy('sign_in');
    try {
      await deps.host.provisionOauthBegin();
    } catch (error) {
      setBusy(null);
      setFailure(updateFailure(error, false));
      return;
    }
    setBusy(null);
    await update();
  };

  const guide = async () => {
    try {
      await deps.host.openGuide('server_company');
    } catch (error) {
      setFailure(updateFailure(error, false));
    }
  };

  return (
    <section class="admin-card" aria-label="Company server update" data-admin-card="server-update">
      <h3>Company server update</h3>
      <Field
        label="Service key (optional)"
        type="password"
        autoComplete="off"
        value={serviceKey}
        onValue={setServiceKey}
        hint={SERVICE_KEY_HINT}
        maxLength={4096}
        disabled={busy !== null}
      />
      <div class="system-actions">
        <Button kind="primary" busy={busy === 'update'} disabled={busy !== null} onClick={() => void update()}>
          Update company server
        </Button>
        {failure?.needsAccess && (
          <Button busy={busy === 'sign_in'} disabled={busy !== null} onClick={() => void signIn()}>
            Sign in to Supabase
          </Button>
        )}
      </div>
      {busy === 'update' && <ProgressBar label={step?.text ?? 'Starting the update…'} value={step?.done} max={step?.total} detail={step ? `${step.done} of ${step.total}` : undefined} />}
      {failure && <Banner kind="error">{failure.message}</Banner>}
      {updatedTo !== null && (
        <Banner kind="success">
          <p data-server-updated>
            {serverUpdatedText(updatedTo)}. {SERVER_UPDATE_GUIDE_TEXT}
          </p>
          <Button onClick={() => void guide()}>Setup guide (PDF)</Button>
        </Banner>
      )}
    </section>
  );
}
