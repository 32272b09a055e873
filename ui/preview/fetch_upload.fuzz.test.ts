// Properties of the storage address of an upload: whatever path the company
// server's row holds, the address names that object in the uploads bucket or
// is refused, and the whole length of a range answer is read or refused.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { BACKEND } from './test_support';
import { objectUrl, totalOfContentRange } from './fetch_upload';

const budget = { numRuns: 300, interruptAfterTimeLimit: 4_000 };

const surrogate = fc.integer({ min: 0xd800, max: 0xdfff }).map((c) => String.fromCharCode(c));
const segment = fc.oneof(
  { weight: 5, arbitrary: fc.string({ unit: 'binary', minLength: 1, maxLength: 12 }) },
  { weight: 2, arbitrary: fc.constantFrom('', '.', '..', '%2e%2e', '%2F', '\\', '..\\', '?', '#', ' ', '\u202E', '😀') },
  { weight: 1, arbitrary: fc.tuple(fc.string({ maxLength: 4 }), surrogate).map(([a, b]) => a + b) },
);
const wellFormed = (s: string): boolean => !/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(s);

describe('the object address of a stored path', () => {
  it('names exactly the path\'s segments under the uploads bucket, or refuses the path', () => {
    fc.assert(
      fc.property(fc.array(segment, { minLength: 1, maxLength: 5 }), (segments) => {
        const path = segments.join('/');
        const parts = path.split('/');
        const url = objectUrl(BACKEND, path);
        if (parts.some((s) => s === '' || s === '.' || s === '..') || !wellFormed(path)) {
          expect(url).toBeNull();
          return;
        }
        const parsed = new URL(url!);
        expect(parsed.origin).toBe(new URL(BACKEND).origin);
        expect(parsed.search + parsed.hash).toBe('');
        const prefix = '/storage/v1/object/uploads/';
        expect(parsed.pathname.startsWith(prefix)).toBe(true);
        expect(parsed.pathname.slice(prefix.length).split('/').map(decodeURIComponent)).toEqual(parts);
      }),
      budget,
    );
  });

  it.each([
    ['an unpaired high surrogate', 'user-1/a\uD800.pdf'],
    ['an unpaired low surrogate', 'user-1/\uDC00'],
  ])('refuses a path with %s', (_name, path) => {
    expect(objectUrl(BACKEND, path)).toBeNull();
  });
});

describe('the whole length of a range answer', () => {
  it('reads the length written after the range, and nothing from any other header', () => {
    const written = fc.tuple(fc.nat(), fc.nat(), fc.integer({ min: 0, max: Number.MAX_SAFE_INTEGER }), fc.constantFrom('bytes', 'BYTES', 'Bytes'), fc.constantFrom('', ' ', '\t'));
    fc.assert(
      fc.property(written, fc.string(), ([first, last, total, unit, pad], other) => {
        const header = `${pad}${unit} ${first}-${last}/${total}${pad}`;
        expect(totalOfContentRange(header)).toBe(String(total).length <= 16 ? total : null);
        const read = totalOfContentRange(other);
        if (read !== null) expect(Number.isSafeInteger(read) && read >= 0).toBe(true);
      }),
      budget,
    );
  });
});
