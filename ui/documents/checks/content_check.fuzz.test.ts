// Properties of the check that a file's bytes are what its type claims: known
// signatures pass whatever follows them, any bytes give an answer and never
// a crash, and Office packages pass only with their parts and without macros.
import fc from 'fast-check';
import { strToU8, zipSync, type Zippable } from 'fflate';
import { describe, expect, it } from 'vitest';
import { memoryReader } from '../byte_reader';
import { contentCheck } from './content_check';
import { documentTypes, type DocumentType } from './document_types';

const budget = { numRuns: 200, interruptAfterTimeLimit: 4_000 };

const allTypes = documentTypes.map((t) => t.type);
const tail = fc.uint8Array({ maxLength: 300 });

describe('checking content against the type', () => {
  it('answers for any bytes and any type without throwing', async () => {
    await fc.assert(
      fc.asyncProperty(fc.constantFrom(...allTypes), fc.uint8Array({ maxLength: 600 }), async (type, bytes) => {
        expect(typeof (await contentCheck(type, memoryReader(bytes)))).toBe('boolean');
      }),
      budget,
    );
  });

  it.each<[DocumentType, number[]]>([
    ['png', [137, 80, 78, 71, 13, 10, 26, 10]],
    ['jpg', [255, 216, 255]],
  ])('passes a %s signature followed by anything, and nothing after a changed first byte', async (type, signature) => {
    await fc.assert(
      fc.asyncProperty(tail, fc.integer({ min: 0, max: 255 }), async (rest, first) => {
        expect(await contentCheck(type, memoryReader(Uint8Array.from([...signature, ...rest])))).toBe(true);
        if (first !== signature[0]) {
          expect(await contentCheck(type, memoryReader(Uint8Array.from([first, ...signature.slice(1), ...rest])))).toBe(false);
        }
      }),
      budget,
    );
  });

  it('passes a PDF whose marker lies in its first kilobyte', async () => {
    await fc.assert(
      fc.asyncProperty(fc.uint8Array({ maxLength: 1_019 }), tail, async (before, after) => {
        const bytes = Uint8Array.from([...before, ...strToU8('%PDF-'), ...after]);
        expect(await contentCheck('pdf', memoryReader(bytes))).toBe(true);
      }),
      budget,
    );
  });

  it('passes text with no zero byte, or UTF-16 of whole units after its mark', async () => {
    const noZero = fc.uint8Array({ minLength: 1, maxLength: 400 }).map((b) => b.map((x) => x || 1));
    const utf16 = fc.tuple(fc.constantFrom([255, 254], [254, 255]), fc.uint8Array({ maxLength: 400 }));
    await fc.assert(
      fc.asyncProperty(noZero, utf16, fc.constantFrom<DocumentType>('txt', 'csv'), async (text, [mark, units], type) => {
        if (text[0] === 255 && text[1] === 254) return;
        if (text[0] === 254 && text[1] === 255) return;
        expect(await contentCheck(type, memoryReader(text))).toBe(true);
        const wide = Uint8Array.from([...mark, ...units]);
        expect(await contentCheck(type, memoryReader(wide))).toBe(wide.length % 2 === 0);
      }),
      budget,
    );
  });
});

describe('checking Office packages', () => {
  const mainParts = { docx: 'word/document.xml', xlsx: 'xl/workbook.xml', pptx: 'ppt/presentation.xml' } as const;
  const macroParts = ['word/vbaProject.bin', 'xl/VBAPROJECT.BIN', 'ppt/vbaProjectSignature.bin', 'word/activeX/activeX1.xml', 'xl/macrosheets/sheet1.xml', 'a\\vbaData.xml'];
  const otherPart = fc.string({ minLength: 1, maxLength: 20 }).filter((n) => !/vba|activex|macrosheets|^(word|xl|ppt)[/\\]/i.test(n) && !n.endsWith('/'));

  it('passes a package with its content types and main part, and refuses it with any macro part', async () => {
    await fc.assert(
      fc.asyncProperty(
        fc.constantFrom('docx' as const, 'xlsx' as const, 'pptx' as const),
        fc.uniqueArray(otherPart, { maxLength: 5 }),
        fc.constantFrom(...macroParts),
        fc.boolean(),
        async (type, others, macro, upper) => {
          const parts: Zippable = { [upper ? '[CONTENT_TYPES].XML' : '[Content_Types].xml']: strToU8('<Types/>'), [mainParts[type]]: strToU8('<x/>') };
          for (const o of others) parts[o] ??= strToU8(o);
          expect(await contentCheck(type, memoryReader(zipSync(parts)))).toBe(true);
          expect(await contentCheck(type, memoryReader(zipSync({ ...parts, [macro]: new Uint8Array(4) })))).toBe(false);
          for (const other of (['docx', 'xlsx', 'pptx'] as const).filter((t) => t !== type)) {
            expect(await contentCheck(other, memoryReader(zipSync(parts)))).toBe(false);
          }
        },
      ),
      { ...budget, numRuns: 100 },
    );
  });
});
