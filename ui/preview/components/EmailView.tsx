// An e-mail made from an answer: its subject, date and body.
import { DATE_LABEL, EMAIL_NOTE, SUBJECT_LABEL } from '../texts';

export function EmailView({ subject, body, date }: { subject: string; body: string; date: string }) {
  return (
    <div class="email-view">
      <dl class="kv email-view__head">
        <dt>{SUBJECT_LABEL}</dt>
        <dd>{subject}</dd>
        <dt>{DATE_LABEL}</dt>
        <dd>{date}</dd>
      </dl>
      <pre class="email-view__body">{body}</pre>
      <p class="email-view__note">{EMAIL_NOTE}</p>
    </div>
  );
}
