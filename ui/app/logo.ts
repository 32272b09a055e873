// The built-in application logo: the same mark as a vector for the screens and
// as PNG bytes for the window icon when the company has no logo of its own.

import { zlibSync } from 'fflate';

import { crc32 } from '../documents/office/crc32';

const LOGO_SIZE = 256;
const BACKGROUND = [36, 87, 197] as const;

/** SVG markup of the mark, drawn in a 64-unit box. */
export const APP_LOGO_SVG_PATHS = {
  viewBox: '0 0 64 64',
  background: 'M14 0h36a14 14 0 0 1 14 14v36a14 14 0 0 1-14 14H14A14 14 0 0 1 0 50V14A14 14 0 0 1 14 0z',
  // An open ring: a "C" with a gap to the right, and a dot inside the gap.
  ring: 'M46 20.7A18 18 0 1 0 46 43.3',
  dot: { cx: 46, cy: 32, r: 4.5 },
};

/** Coverage of one pixel centre by the mark (0 background, 1 ring or dot). */
function markAt(x: number, y: number): number {
  const u = (x / LOGO_SIZE) * 64;
  const v = (y / LOGO_SIZE) * 64;
  const dx = u - 32;
  const dy = v - 32;
  const distance = Math.hypot(dx, dy);
  const angle = Math.atan2(dy, dx);
  const inGap = Math.abs(angle) < 0.68;
  const onRing = Math.abs(distance - 18) <= 3.5 && !inGap;
  const onDot = Math.hypot(u - 46, v - 32) <= 4.5;
  return onRing || onDot ? 1 : 0;
}

function insideRoundedSquare(x: number, y: number): boolean {
  const r = (14 / 64) * LOGO_SIZE;
  const cx = Math.min(Math.max(x, r), LOGO_SIZE - r);
  const cy = Math.min(Math.max(y, r), LOGO_SIZE - r);
  return Math.hypot(x - cx, y - cy) <= r;
}

function logoPixels(): Uint8Array {
  const pixels = new Uint8Array(LOGO_SIZE * LOGO_SIZE * 4);
  const samples = [0.25, 0.75];
  for (let y = 0; y < LOGO_SIZE; y++) {
    for (let x = 0; x < LOGO_SIZE; x++) {
      let inside = 0;
      let mark = 0;
      for (const sy of samples) {
        for (const sx of samples) {
          if (!insideRoundedSquare(x + sx, y + sy)) continue;
          inside += 1;
          mark += markAt(x + sx, y + sy);
        }
      }
      const alpha = inside / 4;
      const white = inside === 0 ? 0 : mark / inside;
      const at = (y * LOGO_SIZE + x) * 4;
      for (let c = 0; c < 3; c++) pixels[at + c] = Math.round(BACKGROUND[c]! * (1 - white) + 255 * white);
      pixels[at + 3] = Math.round(alpha * 255);
    }
  }
  return pixels;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

/** An RGBA image as PNG bytes. */
export function encodePng(width: number, height: number, rgba: Uint8Array): Uint8Array {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const raw = new Uint8Array((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0;
    raw.set(rgba.subarray(y * width * 4, (y + 1) * width * 4), y * (width * 4 + 1) + 1);
  }
  const parts = [
    new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlibSync(raw, { level: 9 })),
    chunk('IEND', new Uint8Array(0)),
  ];
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

let cachedLogo: string | null = null;

/** The built-in logo as unpadded base64url PNG bytes (made once). */
export function builtInLogoBase64Url(): string {
  cachedLogo ??= base64Url(encodePng(LOGO_SIZE, LOGO_SIZE, logoPixels()));
  return cachedLogo;
}
