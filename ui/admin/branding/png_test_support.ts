// PNG files for the branding tests, written chunk by chunk with real image
// data, so a test can also cut, pad or reorder them.

import { zlibSync } from 'fflate';

import { crc32 } from '../../documents/office/crc32';

export function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

export function concat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

export const SIGNATURE = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export function ihdr(width: number, height: number): Uint8Array {
  const data = new Uint8Array(13);
  const view = new DataView(data.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  data.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return chunk('IHDR', data);
}

/** The image data of a width × height RGBA picture: a diagonal gradient. */
export function idat(width: number, height: number): Uint8Array {
  const raw = new Uint8Array(height * (1 + width * 4));
  for (let y = 0; y < height; y++) {
    const row = y * (1 + width * 4);
    for (let x = 0; x < width; x++) raw.set([x & 255, y & 255, (x + y) & 255, 255], row + 1 + x * 4);
  }
  return chunk('IDAT', zlibSync(raw));
}

export const iend = () => chunk('IEND', new Uint8Array(0));

/** A complete PNG; `padTo` adds a private ancillary chunk before IEND until the file has that many bytes. */
export function png(width: number, height: number, padTo = 0): Uint8Array {
  const body = concat(SIGNATURE, ihdr(width, height), idat(width, height));
  const end = iend();
  const pad = padTo - body.length - end.length - 12;
  return pad > 0 ? concat(body, chunk('prVt', new Uint8Array(pad)), end) : concat(body, end);
}
