// Properties of decoding text files: UTF-8 and UTF-16 read back exactly, any
// other bytes read one character a byte, and a cut never splits a character.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { cutToWholeCharacters, decodeText } from './text_decode';

const budget = { numRuns: 300, interruptAfterTimeLimit: 4_000 };

const text = fc.string({ unit: 'binary', maxLength: 60 });
const withoutLeadingMark = (s: string): string => (s.startsWith('\uFEFF') ? s.slice(1) : s);

function utf16(s: string, order: 'le' | 'be'): Uint8Array {
  const out = new Uint8Array(2 + s.length * 2);
  out.set(order === 'le' ? [255, 254] : [254, 255]);
  for (let i = 0; i < s.length; i++) {
    const unit = s.charCodeAt(i);
    out[2 + 2 * i + (order === 'le' ? 0 : 1)] = unit & 0xff;
    out[2 + 2 * i + (order === 'le' ? 1 : 0)] = unit >> 8;
  }
  return out;
}

const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

describe('decoding text', () => {
  it('reads UTF-8 back exactly, with or without its byte-order mark', () => {
    fc.assert(
      fc.property(text, fc.boolean(), (s, mark) => {
        const bytes = new TextEncoder().encode(mark ? `\uFEFF${s}` : s);
        expect(decodeText(bytes)).toBe(mark ? s : withoutLeadingMark(s));
      }),
      budget,
    );
  });

  it('reads UTF-16 of either byte order back exactly after its mark', () => {
    fc.assert(
      fc.property(text, fc.constantFrom('le' as const, 'be' as const), (s, order) => {
        expect(decodeText(utf16(s, order))).toBe(s);
      }),
      budget,
    );
  });

  it('reads bytes that are not UTF-8 one character a byte, and never throws', () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 200 }), (bytes) => {
        const decoded = decodeText(bytes);
        if ((bytes[0] === 255 && bytes[1] === 254) || (bytes[0] === 254 && bytes[1] === 255)) return;
        let utf8 = true;
        try {
          strictUtf8.decode(bytes);
        } catch {
          utf8 = false;
        }
        if (!utf8) {
          expect(decoded).toHaveLength(bytes.length);
          for (let i = 0; i < bytes.length; i++) if (bytes[i]! < 0x80 || bytes[i]! > 0x9f) expect(decoded.charCodeAt(i)).toBe(bytes[i]);
        }
      }),
      budget,
    );
  });
});

describe('cutting bytes to whole characters', () => {
  it('drops only the part of a character cut off at the end of UTF-8', () => {
    fc.assert(
      fc.property(text, fc.double({ min: 0, max: 1, noNaN: true }), (s, at) => {
        const whole = new TextEncoder().encode(s);
        const cut = whole.subarray(0, Math.floor(at * whole.length));
        const kept = cutToWholeCharacters(cut);
        expect(cut.length - kept.length).toBeLessThanOrEqual(3);
        expect(s.startsWith(strictUtf8.decode(kept))).toBe(true);
      }),
      budget,
    );
  });

  it('keeps whole UTF-16 units after a mark, and any bytes as a prefix no more than 4 shorter', () => {
    fc.assert(
      fc.property(text, fc.nat(), fc.uint8Array({ maxLength: 40 }), (s, n, bytes) => {
        const wide = utf16(s, 'le');
        const cut = wide.subarray(0, 2 + (n % (wide.length - 1)));
        const kept = cutToWholeCharacters(cut);
        expect(kept.length % 2).toBe(0);
        expect(cut.length - kept.length).toBeLessThanOrEqual(1);
        const any = cutToWholeCharacters(bytes);
        expect(Array.from(any)).toEqual(Array.from(bytes.subarray(0, any.length)));
        expect(bytes.length - any.length).toBeLessThanOrEqual(4);
      }),
      budget,
    );
  });
});
