// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import ExcelJS from 'exceljs';
import JSZip from 'jszip';
import { unzipSync, zipSync, type Zippable } from 'fflate';
import { AlignmentType, Document, HeadingLevel, ImageRun, LevelFormat, Packer, Paragraph, Table, TableCell, TableRow, TextRun } from 'docx';
import { memoryReader, type ByteReader } from '../byte_reader';
import { extractDocument } from './extract';
import {
  finishText, noTextWarning, pictureFailedWarning, pictureTooLargeWarning, shorteningWarning, tooLargeWarning, unreadableWarning,
} from './extraction';
import type { DecodedPicture, ImageCodec } from './picture';

const text = (s: string) => memoryReader(new TextEncoder().encode(s));

/** A reader of `size` bytes whose content is made on demand, for files too large to build. */
function virtualReader(size: number, byteAt: (offset: number) => number): ByteReader & { maxOffsetRead: number } {
  const reader = {
    size,
    maxOffsetRead: 0,
    async read(offset: number, length: number): Promise<Uint8Array> {
      const out = new Uint8Array(length);
      for (let i = 0; i < length; i++) out[i] = byteAt(offset + i);
      reader.maxOffsetRead = Math.max(reader.maxOffsetRead, offset + length);
      return out;
    },
  };
  return reader;
}

/** CSV rows of a fixed width: "<n>,<padding>\n". */
function fixedWidthCsv(size: number, rowWidth: number, padding = 120): ByteReader & { maxOffsetRead: number } {
  return virtualReader(size, (offset) => {
    const row = Math.floor(offset / rowWidth) + 1;
    const at = offset % rowWidth;
    const label = `${row},`;
    if (at === rowWidth - 1) return 10;
    return at < label.length ? label.charCodeAt(at) : padding;
  });
}

describe('plain text and CSV', () => {
  it.each([
    ['an empty file', '', { text: null, images: [], warnings: [noTextWarning] }],
    ['white space only', ' \r\n\t ', { text: null, images: [], warnings: [noTextWarning] }],
    ['CR line breaks', '  one\rtwo\r\nthree  ', { text: 'one\ntwo\nthree', images: [], warnings: [] }],
  ])('reads %s', async (_, content, expected) => {
    expect(await extractDocument('txt', text(content))).toEqual(expected);
  });

  it('cuts text to 100 000 characters', async () => {
    const result = await extractDocument('txt', text('é'.repeat(100_001)));
    expect(result.text).toHaveLength(100_000);
    expect(result.warnings).toEqual(['This file was shortened to the first 100,000 characters for the AI.']);
  });

  it('reads only the first 400 000 bytes of a large text file, cut to whole characters', async () => {
    // "€" is three bytes, so 400 000 bytes end inside a character.
    const euro = [0xe2, 0x82, 0xac];
    const reader = virtualReader(60 * 1_048_576, (o) => euro[o % 3]!);
    const result = await extractDocument('txt', reader);
    expect(reader.maxOffsetRead).toBe(400_000);
    expect(result.text).toBe('€'.repeat(100_000));
    expect(result.warnings).toEqual([shorteningWarning(100_000, 'characters')]);
    const small = await extractDocument('txt', virtualReader(60 * 1_048_576, (o) => (o < 1_000 ? 65 : 32)));
    expect(small.text).toBe('A'.repeat(1_000));
    expect(small.warnings).toEqual([shorteningWarning(100_000, 'characters')]);
  });

  it('writes CSV rows with their numbers, skipping empty rows and trailing empty cells', async () => {
    const result = await extractDocument('csv', text('Lot;Result;;\n;;\n"A 1";"  pass\n ok "\n'));
    expect(result).toEqual({ text: 'Row 1: Lot | Result\nRow 3: A 1 | pass ok', images: [], warnings: [] });
  });

  it('reads rows 1 to 5 000 of the first 8 MiB of a 60 MiB CSV', async () => {
    const reader = fixedWidthCsv(60 * 1_048_576, 64);
    const result = await extractDocument('csv', reader);
    expect(reader.maxOffsetRead).toBe(8_388_608);
    expect(result.warnings).toEqual(['This file was shortened to the first 5,000 rows for the AI.']);
    expect(result.text!.split('\n')).toHaveLength(5_000);
    expect(result.text).toMatch(/\nRow 5000: 5000 \| x+$/);
  });

  it('says how many rows were kept when the first 8 MiB hold 4 000 rows', async () => {
    // Rows padded with spaces, which collapse away.
    const result = await extractDocument('csv', fixedWidthCsv(60 * 1_048_576, 2_097, 32));
    expect(result.warnings).toEqual(['This file was shortened to the first 4,000 rows for the AI.']);
    expect(result.text).toMatch(/\nRow 3999: 3999\nRow 4000: 4000$/);
  });

  it('warns about more than 5 000 rows and 200 columns of a small CSV', async () => {
    const rows = Array.from({ length: 5_002 }, (_, i) => (i === 0 ? Array.from({ length: 201 }, (_, c) => c).join(',') : `${i}`));
    const result = await extractDocument('csv', text(rows.join('\n')));
    expect(result.warnings).toEqual([shorteningWarning(5_000, 'rows'), shorteningWarning(200, 'columns')]);
  });
});

describe('workbooks', () => {
  async function workbook(fill: (ws: ExcelJS.Worksheet, wb: ExcelJS.Workbook) => void): Promise<ByteReader> {
    const wb = new ExcelJS.Workbook();
    fill(wb.addWorksheet('Assay'), wb);
    return memoryReader(new Uint8Array(await wb.xlsx.writeBuffer()));
  }

  it('shows formulas with their results, merges as empty and booleans in capitals', async () => {
    const reader = await workbook((ws, wb) => {
      ws.getCell('A1').value = 1;
      ws.getCell('A2').value = 2;
      ws.getCell('A3').value = { formula: 'SUM(A1:A2)', result: 3 };
      ws.getCell('B3').value = { formula: 'NOW()' } as ExcelJS.CellFormulaValue;
      ws.getCell('C3').value = true;
      ws.mergeCells('A5:B5');
      ws.getCell('A5').value = '  spaced\n out ';
      ws.getCell('C5').value = 'end';
      const hidden = wb.addWorksheet('Archive');
      hidden.state = 'veryHidden';
      hidden.getCell('B2').value = new Date(Date.UTC(2024, 0, 31, 9, 5));
    });
    const result = await extractDocument('xlsx', reader);
    expect(result).toEqual({
      text: '## Sheet: Assay\nRow 1: 1\nRow 2: 2\nRow 3: 3 [=SUM(A1:A2)] | =NOW() | TRUE\nRow 5: spaced out |  | end\n\n## Sheet: Archive (hidden)\nRow 2:  | 31-01-2024 09:05',
      images: [],
      warnings: [],
    });
  });

  it('keeps 5 000 rows of each sheet and warns', async () => {
    const reader = await workbook((ws) => {
      for (let r = 1; r <= 5_003; r++) ws.addRow([r]);
    });
    const result = await extractDocument('xlsx', reader);
    expect(result.warnings).toEqual(['This file was shortened to the first 5,000 rows of each sheet for the AI.']);
    expect(result.text).toMatch(/\nRow 5000: 5000$/);
  });

  it('gives the too-large warning for a workbook that cannot be reduced', async () => {
    const wb = new ExcelJS.Workbook();
    wb.addWorksheet('S').getCell('A1').value = 1;
    const zip = await JSZip.loadAsync(await wb.xlsx.writeBuffer());
    const sheet = await zip.file('xl/worksheets/sheet1.xml')!.async('string');
    zip.file('xl/worksheets/sheet1.xml', sheet.replace('<sheetData', `<!--${' '.repeat(5 * 1_048_576)}--><sheetData`));
    const bytes = await zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
    expect(await extractDocument('xlsx', memoryReader(bytes))).toEqual({ text: null, images: [], warnings: [tooLargeWarning] });
  });
});

describe('Word documents', () => {
  async function wordFile(withPicture: boolean): Promise<Uint8Array> {
    const doc = new Document({
      numbering: {
        config: [{ reference: 'steps', levels: [{ level: 0, format: LevelFormat.DECIMAL, text: '%1.', alignment: AlignmentType.START }, { level: 1, format: LevelFormat.DECIMAL, text: '%2.', alignment: AlignmentType.START }] }],
      },
      sections: [{
        children: [
          new Paragraph({ text: 'Cleaning   procedure', heading: HeadingLevel.HEADING_1 }),
          new Paragraph({ children: [new TextRun('Applies to '), new TextRun({ text: 'line 3', bold: true }), new TextRun('.')] }),
          new Paragraph({ text: '' }),
          new Paragraph({ text: 'Scope', heading: HeadingLevel.HEADING_2 }),
          new Paragraph({ text: 'Gloves', bullet: { level: 0 } }),
          new Paragraph({ text: 'Nitrile', bullet: { level: 1 } }),
          new Paragraph({ text: 'Goggles', bullet: { level: 0 } }),
          new Paragraph({ text: 'Rinse', numbering: { reference: 'steps', level: 0 } }),
          new Paragraph({ text: 'Dry', numbering: { reference: 'steps', level: 0 } }),
          new Table({
            rows: [
              new TableRow({ children: [new TableCell({ children: [new Paragraph('Agent')] }), new TableCell({ children: [new Paragraph('Time')] })] }),
              new TableRow({ children: [new TableCell({ children: [new Paragraph('')] }), new TableCell({ children: [new Paragraph('')] })] }),
              new TableRow({ children: [new TableCell({ children: [new Paragraph('Ethanol 70%')] }), new TableCell({ children: [new Paragraph('5 min')] })] }),
            ],
          }),
          ...(withPicture
            ? [new Paragraph({ children: [new ImageRun({ type: 'png', data: new Uint8Array(300_000).fill(7), transformation: { width: 10, height: 10 } })] })]
            : []),
        ],
      }],
    });
    return new Uint8Array(await Packer.toBuffer(doc));
  }

  const expected = '# Cleaning procedure\n\nApplies to line 3.\n\n## Scope\n\n- Gloves\n  - Nitrile\n- Goggles\n\n1. Rinse\n2. Dry\n\nAgent | Time\nEthanol 70% | 5 min';

  it('turns headings, lists and tables into text, pictures left out', async () => {
    const result = await extractDocument('docx', memoryReader(await wordFile(true)));
    expect(result).toEqual({ text: expected, images: [], warnings: [] });
  });

  it('reads a document above 50 MiB through its text-only copy', async () => {
    const files: Zippable = { ...unzipSync(await wordFile(false)) };
    files['word/media/scan.png'] = [new Uint8Array(52_428_800), { level: 0 }];
    const large = zipSync(files);
    expect(large.length).toBeGreaterThan(52_428_800);
    expect(await extractDocument('docx', memoryReader(large))).toEqual({ text: expected, images: [], warnings: [] });
  });

});

describe('Word documents and presentations that cannot be read', () => {
  const damaged = new TextEncoder().encode('PK\u0003\u0004 broken');
  const onlyAPicture = () => new JSZip().file('word/media/a.png', new Uint8Array(64)).generateAsync({ type: 'uint8array' });
  const noDocumentPart = () => new JSZip().file('a.xml', '<a/>').generateAsync({ type: 'uint8array' });
  const largeAndDamaged = () => virtualReader(52_428_801, () => 0);

  it.each([
    ['docx', 'a small damaged file', async () => memoryReader(damaged), unreadableWarning],
    ['pptx', 'a small damaged file', async () => memoryReader(damaged), unreadableWarning],
    ['docx', 'a small package without XML parts', async () => memoryReader(await onlyAPicture()), unreadableWarning],
    ['pptx', 'a small package without XML parts', async () => memoryReader(await onlyAPicture()), unreadableWarning],
    ['docx', 'a small package without a document', async () => memoryReader(await noDocumentPart()), unreadableWarning],
    ['docx', 'a damaged file above 50 MiB', async () => largeAndDamaged(), tooLargeWarning],
    ['pptx', 'a damaged file above 50 MiB', async () => largeAndDamaged(), tooLargeWarning],
  ] as const)('%s: %s gives only its warning', async (type, _, reader, warning) => {
    expect(await extractDocument(type, await reader())).toEqual({ text: null, images: [], warnings: [warning] });
  });
});

describe('presentations', () => {
  it('writes slides with titles, bullets and notes, at most 100', async () => {
    const zip = new JSZip();
    const ns = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"';
    for (let i = 1; i <= 102; i++) {
      const title = i === 2 ? '' : `<p:sp><p:nvSpPr><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>Title ${i}</a:t></a:r></a:p></p:txBody></p:sp>`;
      zip.file(`ppt/slides/slide${i}.xml`, `<p:sld ${ns}><p:cSld><p:spTree>${title}<p:sp><p:nvSpPr><p:nvPr><p:ph idx="1"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>a</a:t></a:r></a:p><a:p><a:r><a:t>b</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>`);
    }
    zip.file('ppt/slides/_rels/slide1.xml.rels', '<Relationships><Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide" Target="../notesSlides/n1.xml"/></Relationships>');
    zip.file('ppt/notesSlides/n1.xml', `<p:notes ${ns}><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type="body"/></p:nvPr></p:nvSpPr><p:txBody><a:p><a:r><a:t>Remember</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>`);
    const result = await extractDocument('pptx', memoryReader(await zip.generateAsync({ type: 'uint8array' })));
    expect(result.warnings).toEqual(['This file was shortened to the first 100 slides for the AI.']);
    expect(result.text!.startsWith('## Slide 1: Title 1\n- a\n- b\nNotes: Remember\n\n## Slide 2\n- a\n- b\n\n## Slide 3: Title 3')).toBe(true);
    expect(result.text).toMatch(/## Slide 100: Title 100\n- a\n- b$/);
  });
});

describe('pictures', () => {
  function codec(width: number, height: number, pngBytes: number, fail = false): ImageCodec & { calls: string[] } {
    const calls: string[] = [];
    return {
      calls,
      async decode(_bytes, mediaType): Promise<DecodedPicture> {
        calls.push(`decode ${mediaType}`);
        if (fail) throw new Error('not a picture');
        return {
          width,
          height,
          async encodePng(w, h) {
            calls.push(`png ${w}x${h}`);
            return new Uint8Array(pngBytes);
          },
          async encodeJpeg(w, h, q) {
            calls.push(`jpeg ${w}x${h} ${q}`);
            return new Uint8Array([1, 2, 3, 4]);
          },
          release: () => calls.push('release'),
        };
      },
    };
  }
  const file = (size: number) => memoryReader(new Uint8Array(size));

  it('keeps a PNG that stays under 4 194 304 base64 characters', async () => {
    const c = codec(4_000, 3_000, 3_145_728);
    const result = await extractDocument('png', file(1_000), { imageCodec: c });
    expect(c.calls).toEqual(['decode image/png', 'png 1568x1176', 'release']);
    expect(result.images[0]!.mediaType).toBe('image/png');
    expect(result.images[0]!.base64).toHaveLength(4_194_304);
    expect(result.warnings).toEqual([]);
  });

  it('sends a PNG photograph that is still too large as JPEG 0.85', async () => {
    const c = codec(1_200, 2_000, 3_145_729);
    const result = await extractDocument('png', file(3_000_000), { imageCodec: c });
    expect(c.calls).toEqual(['decode image/png', 'png 941x1568', 'jpeg 941x1568 0.85', 'release']);
    expect(result.images).toEqual([{ mediaType: 'image/jpeg', base64: 'AQIDBA==' }]);
  });

  it('never enlarges a small JPEG', async () => {
    const c = codec(300, 1, 0);
    await extractDocument('jpg', file(100), { imageCodec: c });
    expect(c.calls).toEqual(['decode image/jpeg', 'jpeg 300x1 0.85', 'release']);
  });

  it.each([
    ['a 12 MB JPEG', 'jpg', 12_000_000, false, pictureTooLargeWarning],
    ['a picture of exactly 10 MiB that fails to decode', 'png', 10_485_760, true, pictureFailedWarning],
  ] as const)('explains %s', async (_, type, size, fail, warning) => {
    const c = codec(10, 10, 10, fail);
    expect(await extractDocument(type, file(size), { imageCodec: c })).toEqual({ text: null, images: [], warnings: [warning] });
    if (size > 10_485_760) expect(c.calls).toEqual([]);
  });
});

describe('finishing and failures', () => {
  it('cuts at 2 000 000 characters without splitting a surrogate pair', () => {
    const text = 'a'.repeat(1_999_999) + '\u{1F600}' + 'b';
    const result = finishText(text);
    expect(result.text).toHaveLength(1_999_999);
    expect(result.warnings).toEqual(['This file was shortened to the first 2,000,000 characters for the AI.']);
    expect(finishText('x'.repeat(2_000_000)).warnings).toEqual([]);
  });

  it('never fails: a reader that breaks gives the unreadable warning', async () => {
    const broken: ByteReader = { size: 100, read: async () => { throw new Error('short read'); } };
    for (const type of ['pdf', 'docx', 'xlsx', 'pptx', 'txt', 'csv', 'png'] as const) {
      expect(await extractDocument(type, broken)).toEqual({ text: null, images: [], warnings: [unreadableWarning] });
    }
  });
});
