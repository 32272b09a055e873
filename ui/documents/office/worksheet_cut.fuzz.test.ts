// @vitest-environment jsdom
// Properties of cutting worksheets and shared strings: wherever the part is
// cut into pieces the result is the same, it is well-formed XML holding the
// first rows, and any text is cut or refused with PartError.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { latin1FromBytes } from './latin1';
import { PartError } from './part_error';
import { cutSharedStrings } from './shared_strings_cut';
import { cutWorksheet, type CutSheet } from './worksheet_cut';

const budget = { numRuns: 200, interruptAfterTimeLimit: 5_000 };

const latin1 = (text: string): Uint8Array => Uint8Array.from(text, (c) => c.charCodeAt(0));

async function* piecesOf(text: string, cuts: readonly number[]): AsyncGenerator<Uint8Array> {
  const bytes = latin1(text);
  const points = cuts.map((f) => Math.floor(f * bytes.length)).sort((a, b) => a - b);
  let from = 0;
  for (const p of [...points, bytes.length]) {
    if (p > from) yield bytes.subarray(from, p);
    from = Math.max(from, p);
  }
}

const cuts = fc.oneof(
  fc.array(fc.double({ min: 0, max: 1, noNaN: true }), { maxLength: 10 }),
  fc.integer({ min: 1, max: 7 }).chain((step) => fc.constant(Array.from({ length: 400 }, (_, i) => (i * step) / 2_000))),
);

type Outcome<T> = { ok: T } | { error: string };

async function outcome<T>(work: Promise<T>): Promise<Outcome<T>> {
  try {
    return { ok: await work };
  } catch (err) {
    expect(err).toBeInstanceOf(PartError);
    return { error: 'PartError' };
  }
}

const show = (cut: CutSheet | null) => (cut === null ? null : { ...cut, bytes: latin1FromBytes(cut.bytes) });

function wellFormed(xml: string): boolean {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  return doc.getElementsByTagName('parsererror').length === 0;
}

const space = fc.constantFrom('', ' ', '  \n\t ', ' '.repeat(20));
const prefix = fc.oneof(
  { weight: 3, arbitrary: fc.constant('') },
  { weight: 2, arbitrary: fc.constantFrom('x:', 'c:', 'v:', 'row:', 'si:', 't:', 'r:', 'sst:', 'sheetData:', 'dimension:') },
  { weight: 1, arbitrary: fc.stringMatching(/^[a-z][a-z0-9]{0,70}$/).map((p) => `${p}:`) },
);

interface RowSpec {
  number: number;
  numbered: boolean;
  shared: number[];
  selfClosing: boolean;
  comment: boolean;
}

const rowSpecs = fc.array(
  fc.record({
    gap: fc.integer({ min: 1, max: 3 }),
    numbered: fc.boolean(),
    shared: fc.array(fc.integer({ min: 0, max: 40 }), { maxLength: 3 }),
    selfClosing: fc.boolean(),
    comment: fc.boolean(),
  }),
  { maxLength: 8 },
).map((specs) => {
  let number = 0;
  return specs.map(({ gap, numbered, ...rest }): RowSpec => {
    number = numbered ? number + gap : number + 1;
    return { number, numbered, ...rest };
  });
});

interface Sheet {
  xml: string;
  rows: RowSpec[];
  /** The last row its dimension names, or 0 without one. */
  declaredLast: number;
}

const worksheet: fc.Arbitrary<Sheet> = fc.record({ p: prefix, rows: rowSpecs, ws: space, dimension: fc.boolean(), emptyData: fc.boolean(), tail: fc.boolean() })
  .map(({ p, rows, ws, dimension, emptyData, tail }) => {
    const ns = `xmlns${p === '' ? '' : `:${p.slice(0, -1)}`}="http://schemas.openxmlformats.org/spreadsheetml/2006/main"`;
    const last = rows.at(-1)?.number ?? 1;
    const rowXml = rows.map((r) => {
      const attrs = r.numbered ? ` r="${r.number}"` : '';
      const comment = r.comment ? `<!-- row ${r.number} <c> -->${ws}` : '';
      if (r.selfClosing && r.shared.length === 0) return `${comment}<${p}row${attrs}/>`;
      const cells = r.shared.map((s, i) => `<${p}c r="${String.fromCharCode(65 + i)}${r.number}" t="s"><${p}v>${s}</${p}v></${p}c>`).join('');
      return `${comment}<${p}row${attrs}${ws}>${cells}<${p}c><${p}v>7</${p}v></${p}c></${p}row${ws}>`;
    });
    const data = emptyData && rows.length === 0 ? `<${p}sheetData/>` : `<${p}sheetData>${ws}${rowXml.join(ws)}</${p}sheetData${ws}>`;
    const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<${p}worksheet ${ns}>${dimension ? `<${p}dimension ref="A1:C${last}"/>` : ''}`
      + `${data}${tail ? `<${p}pageMargins left="0.7"/>` : ''}</${p}worksheet>`;
    return { xml, rows, declaredLast: dimension ? last : 0 };
  });

/** Row numbers kept in a cut sheet, as its XML says. */
function rowNumbers(xml: string): number[] {
  const doc = new DOMParser().parseFromString(xml, 'application/xml');
  return Array.from(doc.getElementsByTagNameNS('*', 'row')).map((r) => Number(r.getAttribute('r') ?? NaN));
}

describe('cutting a worksheet', () => {
  it('gives the same cut however the part arrives in pieces, well-formed and holding the first rows', async () => {
    const limits = fc.record({ rows: fc.integer({ min: 0, max: 10 }), bytes: fc.oneof(fc.constant(1_000_000), fc.integer({ min: 300, max: 3_000 })) });
    await fc.assert(
      fc.asyncProperty(worksheet, limits, cuts, async (sheet, limit, at) => {
        const whole = await outcome(cutWorksheet(piecesOf(sheet.xml, []), limit.rows, limit.bytes));
        const pieces = await outcome(cutWorksheet(piecesOf(sheet.xml, at), limit.rows, limit.bytes));
        const shown = (o: Outcome<CutSheet | null>) => ('ok' in o ? { ok: show(o.ok) } : o);
        expect(shown(pieces)).toEqual(shown(whole));
        // Every sheet made here is valid: it may be too large to cut, never refused.
        expect(whole).toHaveProperty('ok');
        if (!('ok' in whole) || whole.ok === null) return;
        const xml = latin1FromBytes(whole.ok.bytes);
        expect(wellFormed(xml)).toBe(true);
        const numbers = rowNumbers(xml);
        // A cut sheet ends with an empty row at its declared last row, so that readers still see its extent.
        const placeholder = whole.ok.rowCut && sheet.declaredLast > 0 && numbers.at(-1) === sheet.declaredLast;
        const kept = sheet.rows.slice(0, numbers.length - (placeholder ? 1 : 0));
        expect(numbers.slice(0, kept.length)).toEqual(kept.map((r) => (r.numbered ? r.number : NaN)));
        for (const r of kept) expect(r.number).toBeLessThanOrEqual(limit.rows);
        if (limit.bytes === 1_000_000) {
          const within = sheet.rows.filter((r) => r.number <= limit.rows);
          expect(kept.length).toBe(within.length);
          expect(whole.ok.rowCut).toBe(within.length < sheet.rows.length);
        }
        expect(whole.ok.maxSharedIndex).toBe(Math.max(-1, ...kept.flatMap((r) => r.shared)));
      }),
      budget,
    );
  });

  it('cuts or refuses any text with PartError, the same in any pieces', async () => {
    const piece = fc.oneof(
      fc.string({ maxLength: 10 }),
      fc.constantFrom('<worksheet>', '<sheetData>', '<sheetData/>', '</sheetData>', '<row r="2">', '<row>', '</row>', '<row/>', '<c t="s"><v>3</v></c>', '<!--', '-->', '<', '>', '</worksheet>'),
    );
    const text = fc.array(piece, { maxLength: 30 }).map((p) => p.join(''));
    await fc.assert(
      fc.asyncProperty(text, fc.integer({ min: 0, max: 5 }), fc.integer({ min: 260, max: 2_000 }), cuts, async (xml, rows, bytes, at) => {
        const whole = await outcome(cutWorksheet(piecesOf(xml, []), rows, bytes));
        const pieces = await outcome(cutWorksheet(piecesOf(xml, at), rows, bytes));
        const shown = (o: Outcome<CutSheet | null>) => ('ok' in o ? { ok: show(o.ok) } : o);
        expect(shown(pieces)).toEqual(shown(whole));
      }),
      budget,
    );
  });
});

describe('worksheets that were once refused', () => {
  const long = `${'p'.repeat(60)}:`;
  const ns = (p: string) => `xmlns${p === '' ? '' : `:${p.slice(0, -1)}`}="http://schemas.openxmlformats.org/spreadsheetml/2006/main"`;
  const sheet = (p: string, ws: string) =>
    `<${p}worksheet ${ns(p)}><${p}sheetData><${p}row r="1"><${p}c><${p}v>1</${p}v></${p}c></${p}row${ws}></${p}sheetData${ws}></${p}worksheet>`;

  it('counts the shared strings of cells written with a "c" prefix', async () => {
    const xml = `<c:worksheet ${ns('c:')}><c:sheetData><c:row><c:c r="A1" t="s"><c:v>4</c:v></c:c><c:c><c:v>7</c:v></c:c></c:row></c:sheetData></c:worksheet>`;
    expect((await cutWorksheet(piecesOf(xml, []), 10, 100_000))!.maxSharedIndex).toBe(4);
  });

  it('cuts before a comment that ends past the limit, whole or in pieces', async () => {
    const xml = '<worksheet><dimension ref="A1:C1"/><sheetData><!-- row 1 <c> --><row><c><v>7</v></c></row></sheetData></worksheet>';
    const everyByte = Array.from({ length: xml.length }, (_, i) => i / xml.length);
    const whole = (await cutWorksheet(piecesOf(xml, []), 0, 256 + 60))!;
    expect(latin1FromBytes(whole.bytes)).toBe('<worksheet><dimension ref="A1:C1"/><sheetData><row r="1"/></sheetData></worksheet>');
    expect(show(await cutWorksheet(piecesOf(xml, everyByte), 0, 256 + 60))).toEqual(show(whole));
  });

  it('keeps every row when only the closing tags arrive in pieces at the limit', async () => {
    const xml = '<?xml version="1.0" encoding="UTF-8"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row>'
      + '<c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>0</v></c><c r="C1" t="s"><v>0</v></c><c><v>7</v></c></row></sheetData></worksheet>';
    const everyByte = Array.from({ length: xml.length }, (_, i) => i / xml.length);
    const cut = (await cutWorksheet(piecesOf(xml, everyByte), 1, 493))!;
    expect(show(cut)).toEqual({ bytes: xml, rowCut: false, maxSharedIndex: 0 });
  });

  it.each([
    ['spaces before the ">" of the closing sheetData tag, in 7-byte pieces', sheet('', ' '.repeat(20)), 7],
    ['spaces before the ">" of the closing sheetData tag, whole', sheet('', ' '.repeat(70)), 0],
    ['a 60-character namespace prefix', sheet(long, ''), 0],
    ['a 60-character namespace prefix, in 5-byte pieces', sheet(long, ' '), 5],
  ])('keeps its rows with %s', async (_name, xml, pieceBytes) => {
    const at = pieceBytes === 0 ? [] : Array.from({ length: Math.ceil(xml.length / pieceBytes) }, (_, i) => (i * pieceBytes) / xml.length);
    const cut = (await cutWorksheet(piecesOf(xml, at), 10, 100_000))!;
    expect(latin1FromBytes(cut.bytes)).toBe(xml);
    expect(cut.rowCut).toBe(false);
  });
});

describe('cutting shared strings', () => {
  const item = fc.oneof(
    fc.string({ maxLength: 10 }).map((t) => `<si><t>${t.replace(/[<>&]/g, '')}</t></si>`),
    fc.constant('<si/>'),
    fc.constant('<si><r><t>a</t></r><r><t xml:space="preserve"> b</t></r></si>'),
  );
  const sst = fc.record({ p: prefix, items: fc.array(item, { maxLength: 10 }), ws: space }).map(({ p, items, ws }) => {
    const ns = `xmlns${p === '' ? '' : `:${p.slice(0, -1)}`}="http://schemas.openxmlformats.org/spreadsheetml/2006/main"`;
    const body = items.map((i) => i.replace(/<(\/?)(si|t|r)\b/g, `<$1${p}$2`)).join(ws);
    return { xml: `<?xml version="1.0"?>\n<${p}sst ${ns} count="${items.length}">${body}</${p}sst>`, count: items.length };
  });

  it('gives the same cut however the part arrives, well-formed and holding the first items', async () => {
    await fc.assert(
      fc.asyncProperty(sst, fc.integer({ min: 0, max: 12 }), fc.integer({ min: 300, max: 1_500 }), cuts, async (s, count, bytes, at) => {
        const whole = await outcome(cutSharedStrings(piecesOf(s.xml, []), count, bytes));
        const pieces = await outcome(cutSharedStrings(piecesOf(s.xml, at), count, bytes));
        const shown = (o: Outcome<Uint8Array | null>) => ('ok' in o ? { ok: o.ok === null ? null : latin1FromBytes(o.ok) } : o);
        expect(shown(pieces)).toEqual(shown(whole));
        expect(whole).toHaveProperty('ok');
        if (!('ok' in whole) || whole.ok === null) return;
        const xml = latin1FromBytes(whole.ok);
        expect(wellFormed(xml)).toBe(true);
        const doc = new DOMParser().parseFromString(xml, 'application/xml');
        expect(doc.getElementsByTagNameNS('*', 'si').length).toBeGreaterThanOrEqual(Math.min(count, s.count));
      }),
      budget,
    );
  });
});
