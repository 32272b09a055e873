// The limits of a question to the AI, shared with the company server. Text
// lengths count UTF-16 units, as the server's JavaScript does.

export const PROMPT_MAX_CHARS = 20_000;
export const HISTORY_MAX_ENTRIES = 40;
/** The text of all history items after the newest one. */
export const HISTORY_WINDOW_CHARS = 100_000;
export const HISTORY_TEXT_MAX_CHARS = 512_000;
export const REQUEST_MAX_BYTES = 6_291_456;
export const MAX_DOCUMENTS = 10;
export const DOCUMENT_MAX_CHARS = 2_000_000;
export const DOCUMENT_NAME_MAX_CHARS = 255;
export const MAX_IMAGES = 10;
export const IMAGE_MAX_BASE64_CHARS = 14_000_000;
export const MAX_ATTACHMENTS = 10;
/** The smallest cut when a document is shortened to make a question fit. */
export const MIN_DOCUMENT_CUT_CHARS = 2_000;
/** The whole exchange with `ai-chat`, from sending to the last event. */
export const ANSWER_TIMEOUT_MS = 180_000;

export const ID_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
export const SHA256_PATTERN = /^[0-9a-f]{64}$/;

/** The first `max` UTF-16 units of a text, never half of a surrogate pair. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  const end = max > 0 && last >= 0xd800 && last <= 0xdbff ? max - 1 : max;
  return text.slice(0, Math.max(0, end));
}

/** The number of bytes of a text in UTF-8 (a lone surrogate as the replacement character). */
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}
