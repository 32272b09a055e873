// Recovery codes for the administrator's own account: how many are left,
// generating them (with the Level-2 password, and a reason when earlier codes
// stop working), and the one showing of the new codes.

import { useEffect, useState } from 'preact/hooks';

import { Banner, Button, Dialog } from '../../design';
import { AppError } from '../../bridge/errors';
import { callAdmin } from '../forms/calls';
import { adminErrorMessage } from '../forms/errors';
import { Level2Dialog, ReasonDialog } from '../forms/ReasonDialog';
import { istDate } from '../time';
import type { RecoveryStatus } from './reads';

export const CODES_TITLE = 'Your new recovery codes';
export const WRITTEN_DOWN = 'I have written down all ten codes.';
export const GENERATE_SOON = 'Generate new codes soon: when all codes are used, recovery needs the Backup Admin or IT.';
export const NEW_CODES_TEXT =
  'Your earlier codes stop working at once, also those in the sealed envelope. Write the new codes down and seal them again.';
/** At most this many unused codes count as few. */
export const FEW_CODES = 3;

/** The codes of a `generateRecoveryCodes` answer; anything but a list of one-line texts is BAD_RESPONSE. */
export function generatedCodes(answer: Record<string, unknown>): string[] {
  const codes = answer.codes;
  if (!Array.isArray(codes) || codes.length === 0 || codes.length > 20) throw new AppError('BAD_RESPONSE');
  if (!codes.every((c) => typeof c === 'string' && /^[\x21-\x7e]{1,64}$/.test(c))) throw new AppError('BAD_RESPONSE');
  return codes as string[];
}

/** The sentence of the status: none yet, or how many are unused. */
export function recoveryStatusText(status: RecoveryStatus): string {
  if (status.total === 0) return 'No recovery codes yet.';
  const created = status.createdAt ? ` (made ${istDate(status.createdAt)})` : '';
  return `${status.unused} of ${status.total} recovery codes unused${created}.`;
}

export function CodesDialog({ codes, onClose }: { codes: readonly string[]; onClose: () => void }) {
  const [ticked, setTicked] = useState(false);
  return (
    <Dialog
      title={CODES_TITLE}
      onClose={() => ticked && onClose()}
      dismissible={false}
      actions={
        <Button kind="primary" disabled={!ticked} onClick={onClose}>
          Done
        </Button>
      }
    >
      <p>These codes are shown only now. Each code works once, to set a new password when you cannot sign in.</p>
      <ol class="admin-codes" data-recovery-codes>
        {codes.map((code) => (
          <li key={code}>
            <code>{code}</code>
          </li>
        ))}
      </ol>
      <label class="admin-tick">
        <input type="checkbox" checked={ticked} onChange={(event) => setTicked(event.currentTarget.checked)} />
        {WRITTEN_DOWN}
      </label>
    </Dialog>
  );
}

export function RecoveryCard({ read }: { read: () => Promise<RecoveryStatus> }) {
  const [status, setStatus] = useState<RecoveryStatus | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [codes, setCodes] = useState<string[] | null>(null);

  const load = () => {
    setFailure(null);
    read().then(setStatus, (error) => setFailure(adminErrorMessage(error)));
  };
  useEffect(load, []);

  const generate = async (level2Password: string, reason?: string) => {
    const answer = await callAdmin('admin-users', 'generateRecoveryCodes', { level2Password, reason });
    // Shown even if the status cannot be read again: the codes exist only here.
    setCodes(generatedCodes(answer));
    load();
  };

  const first = status !== null && status.total === 0;
  return (
    <section class="admin-card admin-card--wide" aria-label="Recovery codes for your account" data-admin-card="recovery-codes">
      <h3 class="admin-card__title">Recovery codes for your account</h3>
      {failure ? (
        <div class="stack">
          <p class="field__error">{failure}</p>
          <Button onClick={load}>Try again</Button>
        </div>
      ) : !status ? (
        <p class="muted">Loading…</p>
      ) : (
        <div class="stack">
          <div class="admin-card__head">
            <p data-recovery-unused={status.unused}>{recoveryStatusText(status)}</p>
            <Button kind={first ? 'primary' : 'secondary'} onClick={() => setAsking(true)}>
              {first ? 'Generate recovery codes' : 'Generate new codes'}
            </Button>
          </div>
          {status.unused <= FEW_CODES && <Banner kind="warning">{GENERATE_SOON}</Banner>}
        </div>
      )}
      {asking && first && (
        <Level2Dialog
          title="Generate recovery codes"
          text="Ten codes are made for your account and shown once."
          confirmLabel="Generate recovery codes"
          onConfirm={(password) => generate(password)}
          onClose={() => setAsking(false)}
        />
      )}
      {asking && !first && (
        <ReasonDialog
          title="Generate new codes"
          text={NEW_CODES_TEXT}
          confirmLabel="Generate new codes"
          level2
          onConfirm={(reason, password) => generate(password ?? '', reason)}
          onClose={() => setAsking(false)}
        />
      )}
      {codes && <CodesDialog codes={codes} onClose={() => setCodes(null)} />}
    </section>
  );
}
