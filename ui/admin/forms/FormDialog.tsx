// A dialog that sends a form: its fields, Cancel and the confirm button. A
// refusal keeps it open with the message; success closes it.

import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { Banner, Button, Dialog } from '../../design';
import { adminErrorMessage } from './errors';

export interface FormDialogProps {
  title: string;
  confirmLabel: string;
  /**
   * Checks the fields at once, before anything is sent: true goes on; false
   * stops (the fields show their errors); a text stops and is the dialog's message.
   */
  check?: () => boolean | string;
  /** Sends the fields; false when the fields show errors and nothing was sent. */
  onSubmit: () => Promise<boolean>;
  onClose: () => void;
  children: ComponentChildren;
  /** Disables the confirm button (for example when there is nothing to choose from). */
  confirmDisabled?: boolean;
  size?: 'small' | 'medium' | 'large';
  /** A confirm button for changes that remove or end something. */
  danger?: boolean;
}

export function FormDialog({ title, confirmLabel, check, onSubmit, onClose, children, confirmDisabled, size, danger = false }: FormDialogProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  const submit = async (event?: Event) => {
    event?.preventDefault();
    if (busy || confirmDisabled) return;
    const checked = check ? check() : true;
    if (checked !== true) {
      setFailure(checked === false ? null : checked);
      return;
    }
    setBusy(true);
    setFailure(null);
    let sent: boolean;
    try {
      sent = await onSubmit();
    } catch (error) {
      setFailure(adminErrorMessage(error));
      setBusy(false);
      return;
    }
    setBusy(false);
    if (sent) onClose();
  };

  return (
    <Dialog
      title={title}
      onClose={onClose}
      dismissible={!busy}
      size={size}
      actions={
        <>
          <Button onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button kind={danger ? 'danger' : 'primary'} busy={busy} disabled={confirmDisabled} onClick={() => void submit()}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      <form class="stack" onSubmit={(event) => void submit(event)} noValidate>
        {children}
        {failure && <Banner kind="error">{failure}</Banner>}
        <button type="submit" hidden />
      </form>
    </Dialog>
  );
}
