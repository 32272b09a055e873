// The files attached to the chat, above the question box.
import { Icon } from '../../design';
import type { ChatAttachment } from '../conversation';
import { attachedSentence, attachmentChip, PREVIEW_LABEL, REMOVE_ATTACHMENT_TITLE } from '../texts';

export interface AttachmentChipsProps {
  attachments: readonly ChatAttachment[];
  onRemove: (uploadId: string) => void;
  onPreview?: (attachment: ChatAttachment) => void;
}

export function AttachmentChips({ attachments, onRemove, onPreview }: AttachmentChipsProps) {
  if (attachments.length === 0) return null;
  return (
    <div class="attachments">
      <ul class="attachments__list" aria-label="Files attached to this chat">
        {attachments.map((attachment) => {
          const chip = attachmentChip(attachment);
          return (
          <li key={chip.uploadId} class="attachment-chip" data-testid="attachment-chip">
            <div class="attachment-chip__head">
              <span class="attachment-chip__name">{chip.name}</span>
              <span class="attachment-chip__size">{chip.size}</span>
              {onPreview && (
                <button type="button" class="btn btn--ghost attachment-chip__button" onClick={() => onPreview(attachment)}>
                  {PREVIEW_LABEL}
                </button>
              )}
              <button
                type="button"
                class="btn btn--ghost attachment-chip__button"
                title={REMOVE_ATTACHMENT_TITLE}
                aria-label={`${REMOVE_ATTACHMENT_TITLE}: ${chip.name}`}
                onClick={() => onRemove(attachment.uploadId)}
              >
                <Icon name="close" size="1em" />
              </button>
            </div>
            {chip.warnings.length > 0 && (
              <ul class="attachment-chip__warnings">
                {chip.warnings.map((warning) => (
                  <li key={warning}>{warning}</li>
                ))}
              </ul>
            )}
          </li>
          );
        })}
      </ul>
      <p class="attachments__sentence">{attachedSentence(attachments.length)}</p>
    </div>
  );
}
