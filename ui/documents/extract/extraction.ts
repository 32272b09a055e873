// What the AI receives for a document: text, a few pictures and warnings.

export interface ExtractedImage {
  mediaType: 'image/png' | 'image/jpeg';
  /** Standard base64 with padding. */
  base64: string;
}

export interface Extraction {
  text: string | null;
  images: ExtractedImage[];
  warnings: string[];
}

export const maxPdfPagesRead = 100;
export const maxPdfPagesAsPictures = 5;
export const maxWordChars = 100_000;
export const maxRows = 5_000;
export const maxColumns = 200;
export const maxSlides = 100;
export const maxPlainTextChars = 100_000;
export const maxPictureFileBytes = 10_485_760;
export const maxPictureSide = 1_568;
export const maxDocumentChars = 2_000_000;
export const maxInMemoryBytes = 52_428_800;
export const largeTextReadBytes = 400_000;
export const largeCsvReadBytes = 8_388_608;
export const scannedCharsPerPage = 16;
export const maxPngBase64Chars = 4_194_304;
export const jpegQuality = 0.85;

export const noTextWarning = 'This file has no text to send to the AI.';
export const unreadableWarning = 'The text of this file could not be read, so only its name is sent to the AI.';
export const tooLargeWarning = 'This file is too large to be read for the AI, so only its name is sent to the AI.';
export const pdfPasswordWarning = 'This PDF is protected with a password, so its text cannot be read for the AI.';
export const scannedUnreadableWarning = 'This PDF is scanned: its text could not be read, so only its name is sent to the AI.';
export const pictureTooLargeWarning = 'This picture is larger than 10 MB, so it is not sent to the AI.';
export const pictureFailedWarning = 'This picture could not be prepared for the AI.';

export function scannedPicturesWarning(pictures: number): string {
  const what = pictures === 1 ? 'page is' : `${pictures} pages are`;
  return `This PDF has no readable text (it looks scanned). Its first ${what} sent to the AI as pictures.`;
}

/** A whole number with "," between groups of three digits. */
export function groupThousands(n: number): string {
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export type KeptUnit = 'characters' | 'rows of each sheet' | 'columns of each sheet' | 'pages' | 'slides' | 'rows' | 'columns';

export function shorteningWarning(count: number, unit: KeptUnit): string {
  return `This file was shortened to the first ${groupThousands(count)} ${unit} for the AI.`;
}

export function unreadable(): Extraction {
  return { text: null, images: [], warnings: [unreadableWarning] };
}

export function onlyWarning(warning: string): Extraction {
  return { text: null, images: [], warnings: [warning] };
}

/** The first `max` UTF-16 units, never ending on the first half of a surrogate pair. */
export function cutChars(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end);
}

/** Cuts to `max` characters, adding the shortening warning when it cut. */
export function cutWithWarning(text: string, max: number, warnings: string[]): string {
  if (text.length <= max) return text;
  warnings.push(shorteningWarning(max, 'characters'));
  return cutChars(text, max);
}

/** The last step for every text: line breaks, trimming, the no-text warning and the overall length limit. */
export function finishText(text: string, typeWarnings: readonly string[] = [], images: ExtractedImage[] = []): Extraction {
  const warnings = [...typeWarnings];
  const normalised = text.replace(/\r\n?/g, '\n').trim();
  if (normalised === '') {
    warnings.push(noTextWarning);
    return { text: null, images, warnings };
  }
  return { text: cutWithWarning(normalised, maxDocumentChars, warnings), images, warnings };
}

export function collapseWhiteSpace(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

const base64SliceBytes = 3 * 8_192;

export function toBase64(bytes: Uint8Array): string {
  let out = '';
  for (let at = 0; at < bytes.length; at += base64SliceBytes) {
    const slice = bytes.subarray(at, at + base64SliceBytes);
    let binary = '';
    for (let i = 0; i < slice.length; i += 8_192) {
      binary += String.fromCharCode.apply(null, slice.subarray(i, i + 8_192) as unknown as number[]);
    }
    out += btoa(binary);
  }
  return out;
}

/** Length of the padded base64 of `byteLength` bytes. */
export function base64Length(byteLength: number): number {
  return Math.ceil(byteLength / 3) * 4;
}
