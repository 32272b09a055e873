// "Retention": how long records and answer texts are kept, saved with a
// reason after a confirmation that says what tonight's clean-up deletes.

import { useId, useState } from 'preact/hooks';

import { showToast } from '../../app/toasts';
import { Button, Field } from '../../design';
import type { AdminCall } from '../forms/calls';
import { LOCAL_REFUSAL_MESSAGE } from '../forms/errors';
import { ReasonDialog } from '../forms/ReasonDialog';
import {
  readRetention,
  retentionFormOf,
  retentionSentences,
  sameRetention,
  type Retention,
  type RetentionErrors,
  type RetentionForm,
} from './rules';

export const RETENTION_SAVED = 'Retention saved. The nightly clean-up at 02:00 IST uses the new period.';
export const RETENTION_EXPLANATION = [
  'Sign-ins, questions, uploads (with their files), downloads, daily usage and notifications older than this period are deleted by the nightly clean-up at 02:00 IST, except records under a legal hold.',
  'Stored answer texts are deleted by the same clean-up once they are older than their own period.',
  'Admin actions and the Deletion Log are kept for ever.',
];

export function RetentionCard({ saved, call, onSaved }: { saved: Retention; call: AdminCall; onSaved: () => void }) {
  const [form, setForm] = useState<RetentionForm>(() => retentionFormOf(saved));
  const [errors, setErrors] = useState<RetentionErrors>({});
  const [note, setNote] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<{ next: Retention; sentences: string[] } | null>(null);
  const radioName = useId();
  const set = (patch: Partial<RetentionForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    setNote(null);
  };

  const save = (event?: Event) => {
    event?.preventDefault();
    const read = readRetention(form);
    if ('errors' in read) {
      setErrors(read.errors);
      setNote(LOCAL_REFUSAL_MESSAGE);
      return;
    }
    setErrors({});
    if (sameRetention(saved, read.retention)) {
      setNote('Nothing has changed.');
      return;
    }
    setConfirming({ next: read.retention, sentences: retentionSentences(saved, read.retention) });
  };

  return (
    <section class="admin-card admin-card--wide" aria-label="Retention" data-admin-card="retention">
      <h3 class="admin-card__title">Retention</h3>
      {RETENTION_EXPLANATION.map((text) => (
        <p key={text} class="muted data-text">
          {text}
        </p>
      ))}
      <form class="admin-form" onSubmit={save} noValidate>
        <Field
          label="Keep logs and uploads for (days)"
          inputMode="numeric"
          value={form.logDays}
          onValue={(logDays) => set({ logDays })}
          error={errors.logDays}
        />
        <fieldset class="data-choice">
          <legend class="field__label">Answer text</legend>
          <label class="data-choice__item">
            <input type="radio" name={radioName} checked={!form.keepAnswers} onChange={() => set({ keepAnswers: false })} />
            Not stored (recommended)
          </label>
          <label class="data-choice__item">
            <input type="radio" name={radioName} checked={form.keepAnswers} onChange={() => set({ keepAnswers: true })} />
            Keep for a number of days
          </label>
        </fieldset>
        {form.keepAnswers && (
          <Field
            label="Keep answer text for (days)"
            inputMode="numeric"
            value={form.answerDays}
            onValue={(answerDays) => set({ answerDays })}
            error={errors.answerDays}
          />
        )}
        {note && <p class={note === LOCAL_REFUSAL_MESSAGE ? 'field__error' : 'muted'}>{note}</p>}
        <div class="row row--end">
          <Button kind="primary" type="submit">
            Save retention
          </Button>
        </div>
      </form>
      {confirming && (
        <ReasonDialog
          title="Save retention"
          confirmLabel="Save"
          minLength={3}
          onConfirm={async (reason) => {
            await call('admin-settings', 'setRetention', {
              logRetentionDays: confirming.next.logRetentionDays,
              answerRetentionDays: confirming.next.answerRetentionDays,
              reason,
            });
            showToast(RETENTION_SAVED);
            onSaved();
          }}
          onClose={() => setConfirming(null)}
        >
          <ul class="admin-changes">
            {confirming.sentences.map((sentence) => (
              <li key={sentence}>{sentence}</li>
            ))}
          </ul>
        </ReasonDialog>
      )}
    </section>
  );
}
