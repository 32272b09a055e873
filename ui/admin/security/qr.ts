// The authenticator's set-up code: the QR picture that the auth service
// sends, accepted only as an SVG image and shown as an <img> from a data URL
// of our own (an image never runs its scripts), and the key in groups of four.

export const QR_MAX_CHARS = 200_000;

/** The prefixes under which the auth client hands over the SVG text. */
const SVG_DATA_PREFIXES = [/^data:image\/svg\+xml;utf-?8,/i, /^data:image\/svg\+xml,/i];
const BASE64_PREFIX = /^data:image\/svg\+xml;base64,/i;

function base64Text(data: string): string | null {
  try {
    const binary = atob(data);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** The SVG text inside what the auth service sent: plain, or in a data URL. */
function svgText(qr: string): string | null {
  if (BASE64_PREFIX.test(qr)) return base64Text(qr.replace(BASE64_PREFIX, ''));
  for (const prefix of SVG_DATA_PREFIXES) {
    if (prefix.test(qr)) {
      const rest = qr.replace(prefix, '');
      // The text may or may not be percent-encoded.
      if (!rest.includes('%')) return rest;
      try {
        return decodeURIComponent(rest);
      } catch {
        return rest;
      }
    }
  }
  return qr;
}

/** Whether the text is an SVG document: an optional XML declaration and comments, then the <svg> element, and its end. */
export function isSvgDocument(text: string): boolean {
  const start = text
    .replace(/^\uFEFF/, '')
    .replace(/^\s*<\?xml[^>]*\?>/i, '')
    .replace(/^\s*(<!--[\s\S]*?-->\s*)*/, '')
    .replace(/^\s*<!DOCTYPE svg[^>]*>/i, '')
    .trimStart();
  return /^<svg[\s>]/i.test(start) && /<\/svg>\s*$/i.test(text);
}

/**
 * The QR picture as a data URL for an <img>, or null when what was sent is
 * not an SVG image of at most QR_MAX_CHARS characters.
 */
export function qrImageUrl(qr: unknown): string | null {
  if (typeof qr !== 'string' || qr.length === 0 || qr.length > QR_MAX_CHARS * 2) return null;
  const svg = svgText(qr);
  if (svg === null || svg.length === 0 || svg.length > QR_MAX_CHARS || !isSvgDocument(svg)) return null;
  const bytes = new TextEncoder().encode(svg);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:image/svg+xml;base64,${btoa(binary)}`;
}

/** The key as the authenticator app asks for it: upper case in groups of four. */
export function groupedSecret(secret: string): string {
  const clean = secret.replace(/[\s-]/g, '').toUpperCase();
  return (clean.match(/.{1,4}/g) ?? []).join(' ');
}

/** Whether a typed code is exactly six digits. */
export function isSixDigitCode(code: string): boolean {
  return /^\d{6}$/.test(code.trim());
}
