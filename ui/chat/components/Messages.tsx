// The turns of a conversation: the user's questions, and the answers with
// their notes, files, footer and actions.
import { useEffect, useRef, useState } from 'preact/hooks';

import { Banner, Button } from '../../design';
import type { AssistantTurn, Refusal, UserTurn } from '../conversation';
import {
  answerFooter,
  CONTINUE_LABEL,
  COPIED_LABEL,
  COPY_LABEL,
  DOWNLOAD_WORD_LABEL,
  DOWNLOAD_WORD_TITLE,
  I_CAN_HELP_WITH,
  refusalHeading,
  suggestedDepartment,
} from '../texts';
import { AnswerMarkdown } from './AnswerMarkdown';
import { ExportChip } from './ExportChip';
import { FileSaveStatus, useFileSave } from './FileSave';
const COPIED_FOR_MS = 2_000;

export function UserMessage({ turn }: { turn: UserTurn }) {
  return (
    <article class="message message--user" aria-label="Your question">
      <p class="message__text">{turn.text}</p>
      {turn.files.length > 0 && (
        <ul class="message__files" aria-label="Files sent with the question">
          {turn.files.map((name, index) => (
            <li key={index}>{name}</li>
          ))}
        </ul>
      )}
      {turn.notes.map((note, index) => (
        <p key={index} class="message__note">
          {note}
        </p>
      ))}
    </article>
  );
}

export function RefusalCard({ refusal, domainName }: { refusal: Refusal; domainName: string | null }) {
  const suggested = suggestedDepartment(refusal);
  const examples = refusal.examples ?? [];
  return (
    <section class="refusal-card" aria-label="Question not answered" data-testid="refusal-card">
      <h3 class="refusal-card__heading">{refusalHeading(refusal, domainName)}</h3>
      <p>{refusal.message}</p>
      {suggested && <p class="refusal-card__suggestion">{suggested}</p>}
      {examples.length > 0 && (
        <div class="refusal-card__examples">
          <p>{I_CAN_HELP_WITH}</p>
          <ul>
            {examples.map((example, index) => (
              <li key={index}>{example}</li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

function CopyButton({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_FOR_MS);
  };
  return (
    <Button kind="ghost" data-testid="copy-answer" onClick={() => void copy()}>
      <span aria-live="polite">{copied ? COPIED_LABEL : COPY_LABEL}</span>
    </Button>
  );
}

export interface AssistantMessageProps {
  turn: AssistantTurn;
  /** The name of the domain in use, for the headings of refusals. */
  domainName: string | null;
  allowCopy: boolean;
  /** Offers "Continue" on this answer. */
  onContinue?: () => void;
  continueDisabled?: boolean;
}

export function AssistantMessage({ turn, domainName, allowCopy, onContinue, continueDisabled }: AssistantMessageProps) {
  const word = useFileSave(() => ({ description: null, answerText: turn.text, promptId: turn.promptId }));
  const streaming = turn.status === 'streaming';
  const blocked = turn.refusal?.decision === 'blocked' ? turn.refusal : null;
  const clarify = turn.refusal?.decision === 'clarify' ? turn.refusal : null;
  const footer = answerFooter(turn);
  const canDownload = (turn.status === 'done' || turn.status === 'stopped') && !turn.export && !turn.refusal && turn.text !== '';

  return (
    <article class="message message--assistant" aria-label="Answer" aria-busy={streaming || undefined}>
      {blocked ? (
        <RefusalCard refusal={blocked} domainName={domainName} />
      ) : clarify ? (
        <p class="message__text message__clarify">{clarify.message}</p>
      ) : (
        <div class="answer">
          <AnswerMarkdown text={turn.text} streaming={streaming} />
          {streaming && <span class="answer__caret" aria-hidden="true" />}
        </div>
      )}
      {turn.notices.map((notice, index) => (
        <p key={index} class={`answer__notice answer__notice--${notice.kind}`}>
          {notice.text}
        </p>
      ))}
      {turn.export && <ExportChip description={turn.export} answerText={turn.text} promptId={turn.promptId} disabled={streaming} />}
      {turn.error && (
        <Banner kind="warning">
          <span data-testid="answer-error">{turn.error}</span>
        </Banner>
      )}
      {footer && <p class="answer__footer">{footer}</p>}
      {!streaming && (allowCopy || canDownload || onContinue) && (
        <div class="answer__actions">
          {allowCopy && turn.text !== '' && <CopyButton text={turn.text} />}
          {canDownload && (
            <Button kind="ghost" data-testid="download-word" title={DOWNLOAD_WORD_TITLE} busy={word.busy} onClick={() => void word.start()}>
              {DOWNLOAD_WORD_LABEL}
            </Button>
          )}
          {onContinue && (
            <Button kind="primary" data-testid="continue" disabled={continueDisabled} onClick={onContinue}>
              {CONTINUE_LABEL}
            </Button>
          )}
        </div>
      )}
      <FileSaveStatus state={word.state} onDismiss={word.dismiss} />
    </article>
  );
}
