// Two-step sign-in for the administrator's own account: its state, setting up
// an authenticator app with the QR picture or the key, and removing it.

import { useEffect, useRef, useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Banner, Button, Dialog, Field } from '../../design';
import { adminErrorMessage } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import { istDate } from '../time';
import {
  abandonEnrolment,
  beginEnrolment,
  changeMessage,
  ENROLLED_MESSAGE,
  recordMfaChange,
  REMOVED_MESSAGE,
  removeTwoStep,
  twoStepStatus,
  verifyEnrolment,
  type Enrolment,
  type MfaAuth,
  type MfaRpc,
  type TwoStepStatus,
} from './mfa';
import { groupedSecret } from './qr';

export const SET_UP_TITLE = 'Set up two-step sign-in';
export const REMOVE_TITLE = 'Remove the authenticator app?';

function SetUpDialog({ auth, rpc, issuer, onDone, onClose }: { auth: () => MfaAuth; rpc: MfaRpc; issuer: string; onDone: () => void; onClose: () => void }) {
  const [enrolment, setEnrolment] = useState<Enrolment | null>(null);
  const [starting, setStarting] = useState(true);
  const [failure, setFailure] = useState<string | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const pending = useRef<string | null>(null);
  const left = useRef(false);

  useEffect(() => {
    beginEnrolment(auth(), issuer).then(
      (started) => {
        if (left.current) {
          // The dialog was closed while the factor was being made.
          void abandonEnrolment(auth(), started.factorId);
          return;
        }
        pending.current = started.factorId;
        setEnrolment(started);
        setStarting(false);
      },
      (error) => {
        setFailure(adminErrorMessage(error));
        setStarting(false);
      },
    );
    return () => {
      left.current = true;
      // Leaving before the code was verified removes the new factor.
      if (pending.current) void abandonEnrolment(auth(), pending.current);
    };
    // The set-up starts once per opening of the dialog.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const verify = async (event?: Event) => {
    event?.preventDefault();
    if (!enrolment || busy) return;
    setBusy(true);
    setFailure(null);
    try {
      await verifyEnrolment(auth(), enrolment.factorId, code.trim());
    } catch (error) {
      setFailure(adminErrorMessage(error));
      setCode('');
      setBusy(false);
      return;
    }
    pending.current = null;
    const recorded = await recordMfaChange(rpc, 'enrolled');
    showToast(changeMessage(ENROLLED_MESSAGE, recorded), recorded ? 'success' : 'info');
    onDone();
    onClose();
  };

  return (
    <Dialog
      title={SET_UP_TITLE}
      onClose={onClose}
      dismissible={!busy}
      actions={
        <>
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button kind="primary" busy={busy} disabled={!enrolment} onClick={() => void verify()}>
            Verify and switch on
          </Button>
        </>
      }
    >
      {starting && <p class="muted">Preparing the set-up…</p>}
      {enrolment && (
        <form class="stack" onSubmit={(e) => void verify(e)} noValidate>
          <p>Scan the QR code with your authenticator app, or enter the key by hand. Then enter the 6-digit code the app shows.</p>
          <img class="admin-qr" src={enrolment.qrUrl} alt="QR code for your authenticator app" width={200} height={200} />
          <p>
            Key: <code class="admin-secret">{groupedSecret(enrolment.secret)}</code>
          </p>
          <Field label="6-digit code" value={code} onValue={setCode} inputMode="numeric" autoComplete="one-time-code" required autoFocus />
          <button type="submit" hidden />
        </form>
      )}
      {failure && <Banner kind="error">{failure}</Banner>}
    </Dialog>
  );
}

export function TwoStepCard({ auth, rpc, issuer }: { auth: () => MfaAuth; rpc: MfaRpc; issuer: string }) {
  const [status, setStatus] = useState<TwoStepStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [open, setOpen] = useState<'setUp' | 'remove' | null>(null);

  const load = () => {
    setFailure(null);
    twoStepStatus(auth()).then(setStatus, (error) => setFailure(adminErrorMessage(error)));
  };
  useEffect(load, []);

  return (
    <section class="admin-card admin-card--wide" aria-label="Two-step sign-in for your account" data-admin-card="two-step">
      <h3 class="admin-card__title">Two-step sign-in for your account</h3>
      {failure ? (
        <div class="stack">
          <p class="field__error">{failure}</p>
          <Button onClick={load}>Try again</Button>
        </div>
      ) : !status ? (
        <p class="muted">Loading…</p>
      ) : (
        <div class="admin-card__head">
          <p data-two-step={status.on ? 'on' : 'off'}>
            {status.on ? (status.since ? `On · authenticator app added ${istDate(status.since)}` : 'On') : 'Off'}
          </p>
          {status.on ? (
            <Button onClick={() => setOpen('remove')}>Remove</Button>
          ) : (
            <Button kind="primary" onClick={() => setOpen('setUp')}>
              Set up
            </Button>
          )}
        </div>
      )}
      {open === 'setUp' && <SetUpDialog auth={auth} rpc={rpc} issuer={issuer} onDone={load} onClose={() => setOpen(null)} />}
      {open === 'remove' && (
        <ReasonDialog
          title={REMOVE_TITLE}
          text="From your next sign-in no 6-digit code is asked. You can set up an authenticator app again at any time."
          confirmLabel="Remove"
          minLength={3}
          danger
          onConfirm={async (reason) => {
            await removeTwoStep(auth());
            const recorded = await recordMfaChange(rpc, 'removed', reason);
            showToast(changeMessage(REMOVED_MESSAGE, recorded), recorded ? 'success' : 'info');
            load();
          }}
          onClose={() => setOpen(null)}
        />
      )}
    </section>
  );
}
