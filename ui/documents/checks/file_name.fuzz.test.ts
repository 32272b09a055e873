// Properties of picked file names: the stored name, the type read from the
// extension and the policy check, for names in any script and of any length.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { blockedExtensions, documentTypes, extensionOf, isBlockedName, typeOfName } from './document_types';
import { normaliseFileName } from './file_name';
import { blockedMessage, checkPolicy, emptyFileMessage, notAllowedMessage, tooLargeMessage, type UploadPolicy } from './policy';

const budget = { numRuns: 300, interruptAfterTimeLimit: 4_000 };

const knownExtensions = documentTypes.flatMap((t) => t.extensions.map((e) => ({ e, type: t.type })));

/** Pieces names are made of: letters of any script, dots, spaces, separators, bidi and zero-width marks. */
const namePiece = fc.oneof(
  { weight: 4, arbitrary: fc.string({ unit: 'binary', maxLength: 20 }) },
  { weight: 2, arbitrary: fc.constantFrom('.', '. ', ' ', '/', '\\', '\u202E', '\u200F', '\u200B', '\uFEFF', '\u00AD', '\t', '<', ':', '*', '😀', 'ל', 'é') },
  { weight: 1, arbitrary: fc.constantFrom(...knownExtensions.map((k) => `.${k.e}`), ...blockedExtensions.slice(0, 12).map((e) => `.${e}`)) },
  { weight: 1, arbitrary: fc.integer({ min: 1, max: 400 }).map((n) => 'x'.repeat(n)) },
);
const anyName = fc.array(namePiece, { maxLength: 12 }).map((p) => p.join(''));

const invisibleOrReserved = /[\u0000-\u001F\u007F-\u009F\u00AD\u061C\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u206F\uFEFF\uFFF9-\uFFFB<>:"|?*/\\]/;

describe('normalising a picked name', () => {
  it('gives at most 255 code points with no hidden, reserved or separator characters and no trailing dot or space, and is stable', () => {
    fc.assert(
      fc.property(anyName, (picked) => {
        const name = normaliseFileName(picked);
        expect(Array.from(name).length).toBeLessThanOrEqual(255);
        expect(name).not.toMatch(invisibleOrReserved);
        expect(name).not.toMatch(/[. ]$/);
        expect(name).toBe(name.trim());
        expect(normaliseFileName(name)).toBe(name);
      }),
      budget,
    );
  });

  it('keeps a known extension, and so the type, of a name with a visible stem of any length', () => {
    const stem = fc.tuple(fc.string({ unit: 'binary', minLength: 1, maxLength: 5 }), anyName).map(([a, b]) => a + b)
      .filter((s) => /^[\p{L}\p{N}]/u.test(normaliseFileName(s)));
    const known = fc.constantFrom(...knownExtensions);
    fc.assert(
      fc.property(stem, known, fc.boolean(), (s, { e, type }, upper) => {
        const picked = `${s.replace(/.*[/\\]/s, '')}.${upper ? e.toUpperCase() : e}`;
        const name = normaliseFileName(picked);
        expect(typeOfName(name)).toBe(type);
        expect(extensionOf(name)).toBe(e);
      }),
      budget,
    );
  });

  it.each([
    ['an extension of 300 characters', `a.${'b'.repeat(300)}`, 255],
    ['an extension of 254 characters after a short stem', `ab.${'c'.repeat(254)}`, 255],
    ['a stem of 300 characters and a short extension', `${'s'.repeat(300)}.docx`, 255],
  ])('cuts a name with %s to 255 code points', (_name, picked, length) => {
    expect(Array.from(normaliseFileName(picked))).toHaveLength(length);
  });
});

describe('checking a picked file against the policy', () => {
  const policy: fc.Arbitrary<UploadPolicy> = fc.record({
    allowedTypes: fc.subarray(documentTypes.map((t) => t.type)),
    uploadMaxMb: fc.oneof(fc.double(), fc.integer({ min: -5, max: 2_000 })),
  });
  const size = fc.oneof(fc.integer({ min: -1, max: 2 ** 31 }), fc.double(), fc.constantFrom(0, 1, Number.MAX_SAFE_INTEGER + 2));

  it('accepts only an allowed, unblocked type within the limit, and otherwise gives one of its messages', () => {
    fc.assert(
      fc.property(anyName, size, policy, (picked, bytes, p) => {
        const refusal = checkPolicy(picked, bytes, p);
        const messages = [blockedMessage, emptyFileMessage, notAllowedMessage(p), tooLargeMessage(p)];
        if (refusal !== null) {
          expect(messages).toContain(refusal);
          return;
        }
        const name = normaliseFileName(picked);
        expect(isBlockedName(picked) || isBlockedName(name)).toBe(false);
        expect(p.allowedTypes).toContain(typeOfName(name));
        expect(Number.isSafeInteger(bytes) && bytes >= 1).toBe(true);
      }),
      budget,
    );
  });
});
