// The question box: notes above it, the text area, the attach button, the
// counter, today's usage and Send or Stop.
import type { TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useRef } from 'preact/hooks';

import { Button } from '../../design';
import type { ChatAttachment, ChatMode, Usage } from '../conversation';
import { MAX_ATTACHMENTS } from '../limits';
import {
  attachTitle,
  COMPOSER_PLACEHOLDER,
  composerCounter,
  FILE_REQUEST_NOTE,
  MAIL_MODE_NOTE,
  SEND_LABEL,
  STOP_LABEL,
} from '../texts';
import { AttachmentChips } from './AttachmentChips';
import { UsageMeter } from './UsageMeter';

export interface ComposerProps {
  text: string;
  onText: (text: string) => void;
  /**
   * Sends the text. The button offers it only when `canSend`; Enter asks for
   * it whenever no answer is being written, so a refusal to send (no domain
   * chosen yet) can say why.
   */
  onSend: () => void;
  onStop: () => void;
  streaming: boolean;
  canSend: boolean;
  hint: string | null;
  mode: ChatMode;
  fileRequest: boolean;
  attachments: readonly ChatAttachment[];
  onRemoveAttachment: (uploadId: string) => void;
  /** Opens an attachment in the preview panel; without it the chips offer no preview. */
  onPreviewAttachment?: (attachment: ChatAttachment) => void;
  /** Opens the upload dialog; without it the attach button is off. */
  onAttach?: () => void;
  usage: Usage | null;
}

/** Whether a key press in the question box sends: Enter without Shift, outside text composition. */
export function isSendKey(event: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'isComposing' | 'keyCode'>, composing: boolean): boolean {
  // WebKit reports the Enter that ends a composition with key code 229.
  return event.key === 'Enter' && !event.shiftKey && !event.isComposing && !composing && event.keyCode !== 229;
}

export function Composer(props: ComposerProps) {
  const id = useId();
  const composing = useRef(false);
  const textRef = useRef<HTMLTextAreaElement>(null);
  // Stop goes with the answer it stops (Send, often off, takes its place):
  // when it had the focus, the focus goes to the question box instead of
  // being lost to the page.
  const stopFocused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const stop = stopFocused.current;
    if (props.streaming || !stop) return;
    stopFocused.current = null;
    const active = textRef.current?.ownerDocument.activeElement;
    if (!active || active === active.ownerDocument.body || active === stop) textRef.current?.focus();
  }, [props.streaming]);
  const counter = composerCounter(props.text);
  const full = props.attachments.length >= MAX_ATTACHMENTS;
  const attachText = attachTitle(props.attachments.length);

  const onKeyDown = (event: TargetedKeyboardEvent<HTMLTextAreaElement>) => {
    if (!isSendKey(event, composing.current)) return;
    event.preventDefault();
    if (!props.streaming) props.onSend();
  };

  return (
    <form
      class="composer"
      aria-label="Ask a question"
      onSubmit={(event) => {
        event.preventDefault();
        if (props.canSend) props.onSend();
      }}
    >
      <div class="composer__notes">
        {props.hint && (
          <p class="composer__hint" role="status">
            {props.hint}
          </p>
        )}
        {props.mode === 'mail' && <p class="composer__note">{MAIL_MODE_NOTE}</p>}
        {props.fileRequest && <p class="composer__note">{FILE_REQUEST_NOTE}</p>}
        <AttachmentChips
          attachments={props.attachments}
          onRemove={props.onRemoveAttachment}
          onPreview={props.onPreviewAttachment}
        />
      </div>
      <label class="visually-hidden" for={`${id}-text`}>
        Your question
      </label>
      <textarea
        ref={textRef}
        id={`${id}-text`}
        class="field__input composer__text"
        data-testid="composer-input"
        rows={2}
        placeholder={COMPOSER_PLACEHOLDER}
        value={props.text}
        aria-invalid={counter.over || undefined}
        aria-describedby={`${id}-counter`}
        onInput={(event) => props.onText(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        onCompositionStart={() => {
          composing.current = true;
        }}
        onCompositionEnd={() => {
          composing.current = false;
        }}
      />
      <div class="composer__bar">
        <Button
          kind="ghost"
          data-testid="attach"
          title={attachText}
          aria-label={attachText}
          disabled={!props.onAttach || props.streaming || full}
          onClick={() => props.onAttach?.()}
        >
          Attach
        </Button>
        <span id={`${id}-counter`} class={counter.over ? 'composer__counter composer__counter--over' : 'composer__counter'}>
          {counter.text}
        </span>
        <UsageMeter usage={props.usage} />
        {props.streaming ? (
          <Button
            kind="danger"
            data-testid="stop"
            onClick={props.onStop}
            onFocus={(event) => {
              stopFocused.current = event.currentTarget;
            }}
            onBlur={(event) => {
              // Moving on to another control; a button turned off or removed has nowhere to go.
              if (event.relatedTarget) stopFocused.current = null;
            }}
          >
            {STOP_LABEL}
          </Button>
        ) : (
          <Button kind="primary" type="submit" data-testid="send" disabled={!props.canSend}>
            {SEND_LABEL}
          </Button>
        )}
      </div>
    </form>
  );
}
