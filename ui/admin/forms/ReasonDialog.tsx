// The confirmations of audited changes: a reason, and where the change needs
// it the administrator's Level-2 password. A refusal keeps the dialog open
// with its message; success closes it.

import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { Banner, Button, Dialog, Field } from '../../design';
import { adminErrorMessage } from './errors';
import { REASON_HINT, REASON_MAX, reasonError } from './rules';

export const LEVEL2_LABEL = 'Your Level-2 password';
export const LEVEL2_HINT = 'Your Level-2 password, not your sign-in password. Your company server checks it.';
export const LEVEL2_MAX = 72;
export const LEVEL2_ERROR = 'Enter your Level-2 password (up to 72 characters).';

/** The error of the administrator's own Level-2 password, or null: 1 to 72 characters. */
export function level2Error(password: string): string | null {
  const length = [...password].length;
  return length < 1 || length > LEVEL2_MAX ? LEVEL2_ERROR : null;
}

function Level2Field({ value, onValue, error }: { value: string; onValue: (v: string) => void; error: string | null }) {
  return (
    <Field
      label={LEVEL2_LABEL}
      type="password"
      autoComplete="off"
      value={value}
      onValue={onValue}
      hint={LEVEL2_HINT}
      error={error}
      required
    />
  );
}

/** Runs `attempt`, keeping a busy flag and the message of a failure. */
function useAttempt(onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const run = async (attempt: () => Promise<void>, after: () => void) => {
    setBusy(true);
    setFailure(null);
    try {
      await attempt();
    } catch (error) {
      setFailure(adminErrorMessage(error));
      setBusy(false);
      after();
      return;
    }
    after();
    onClose();
  };
  return { busy, failure, run };
}

export interface ReasonDialogProps {
  title: string;
  /** What the change does, above the fields. */
  text?: string;
  confirmLabel: string;
  /** The fewest characters of the reason; 1 when not given. */
  minLength?: number;
  /** Also asks the administrator's Level-2 password. */
  level2?: boolean;
  onConfirm: (reason: string, level2Password?: string) => Promise<void>;
  onClose: () => void;
  /** More of the confirmation, between the text and the fields. */
  children?: ComponentChildren;
  danger?: boolean;
  /** Checks the dialog's other fields (in `children`) before confirming; false stops. */
  check?: () => boolean;
}

export function ReasonDialog({
  title,
  text,
  confirmLabel,
  minLength = 1,
  level2 = false,
  onConfirm,
  onClose,
  children,
  danger = false,
  check,
}: ReasonDialogProps) {
  const [reason, setReason] = useState('');
  const [password, setPassword] = useState('');
  const [reasonProblem, setReasonProblem] = useState<string | null>(null);
  const [passwordProblem, setPasswordProblem] = useState<string | null>(null);
  const { busy, failure, run } = useAttempt(onClose);

  const confirm = (event?: Event) => {
    event?.preventDefault();
    if (busy) return;
    const reasonFault = reasonError(reason, minLength);
    const passwordFault = level2 ? level2Error(password) : null;
    const othersFine = check ? check() : true;
    setReasonProblem(reasonFault);
    setPasswordProblem(passwordFault);
    if (reasonFault || passwordFault || !othersFine) return;
    const typed = password;
    void run(
      () => (level2 ? onConfirm(reason.trim(), typed) : onConfirm(reason.trim())),
      () => setPassword(''),
    );
  };

  return (
    <Dialog
      title={title}
      onClose={onClose}
      dismissible={!busy}
      actions={
        <>
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button kind={danger ? 'danger' : 'primary'} busy={busy} onClick={() => confirm()}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <form class="stack" onSubmit={confirm} noValidate>
        {text && <p class="admin-dialog__text">{text}</p>}
        {children}
        <Field
          label="Reason"
          value={reason}
          onValue={setReason}
          hint={REASON_HINT}
          maxLength={REASON_MAX}
          error={reasonProblem}
          required
          autoFocus
        />
        {level2 && <Level2Field value={password} onValue={setPassword} error={passwordProblem} />}
        {failure && <Banner kind="error">{failure}</Banner>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}

export interface Level2DialogProps {
  title: string;
  text?: string;
  confirmLabel: string;
  onConfirm: (level2Password: string) => Promise<void>;
  onClose: () => void;
  children?: ComponentChildren;
}

/** The confirmation of a change that needs only the administrator's Level-2 password. */
export function Level2Dialog({ title, text, confirmLabel, onConfirm, onClose, children }: Level2DialogProps) {
  const [password, setPassword] = useState('');
  const [problem, setProblem] = useState<string | null>(null);
  const { busy, failure, run } = useAttempt(onClose);

  const confirm = (event?: Event) => {
    event?.preventDefault();
    if (busy) return;
    const fault = level2Error(password);
    setProblem(fault);
    if (fault) return;
    const typed = password;
    void run(
      () => onConfirm(typed),
      () => setPassword(''),
    );
  };

  return (
    <Dialog
      title={title}
      onClose={onClose}
      dismissible={!busy}
      actions={
        <>
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button kind="primary" busy={busy} onClick={() => confirm()}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <form class="stack" onSubmit={confirm} noValidate>
        {text && <p class="admin-dialog__text">{text}</p>}
        {children}
        <Level2Field value={password} onValue={setPassword} error={problem} />
        {failure && <Banner kind="error">{failure}</Banner>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
