// The confirmations of audited changes: a reason, and where the change needs
// it the administrator's Level-2 password. A refusal keeps the dialog open
// with its message; success closes it.

import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { Field } from '../../design';
import { FormDialog } from './FormDialog';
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

  const fieldsFine = (): boolean => {
    const reasonFault = reasonError(reason, minLength);
    const passwordFault = level2 ? level2Error(password) : null;
    const othersFine = check ? check() : true;
    setReasonProblem(reasonFault);
    setPasswordProblem(passwordFault);
    return !reasonFault && !passwordFault && othersFine;
  };

  const submit = async (): Promise<boolean> => {
    try {
      await (level2 ? onConfirm(reason.trim(), password) : onConfirm(reason.trim()));
    } finally {
      setPassword('');
    }
    return true;
  };

  return (
    <FormDialog title={title} confirmLabel={confirmLabel} check={fieldsFine} onSubmit={submit} onClose={onClose} danger={danger}>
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
    </FormDialog>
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

  const fieldFine = (): boolean => {
    const fault = level2Error(password);
    setProblem(fault);
    return fault === null;
  };

  const submit = async (): Promise<boolean> => {
    try {
      await onConfirm(password);
    } finally {
      setPassword('');
    }
    return true;
  };

  return (
    <FormDialog title={title} confirmLabel={confirmLabel} check={fieldFine} onSubmit={submit} onClose={onClose}>
      {text && <p class="admin-dialog__text">{text}</p>}
      {children}
      <Level2Field value={password} onValue={setPassword} error={problem} />
    </FormDialog>
  );
}
