// Random valid file descriptions of every type, for property tests of the
// code that checks, builds or carries them.
import fc from 'fast-check';
import type { FileDescription } from './file_description';

const txt = (minLength = 0, maxLength = 12) => fc.string({ unit: 'binary', minLength, maxLength });
const finite = fc.double({ noNaN: true, noDefaultInfinity: true });
const texts = (maxLength = 3) => fc.array(txt(), { maxLength });

const section = fc.record(
  {
    heading: txt(),
    paragraphs: texts(),
    bullets: texts(),
    table: fc.record({ headers: texts(), rows: fc.array(fc.array(fc.oneof(txt(), finite), { maxLength: 3 }), { maxLength: 3 }) }, { requiredKeys: [] }),
  },
  { requiredKeys: [] },
);

const sheetName = txt(1, 31).filter((n) => !/[:\\/?*[\]]/.test(n) && Array.from(n).length <= 31);
const sheet = fc.record(
  {
    name: sheetName,
    rows: fc.array(fc.array(fc.oneof(txt(), finite, fc.boolean(), fc.constant(null)), { maxLength: 3 }), { maxLength: 3 }),
    columns: fc.array(fc.record({ header: txt(), width: fc.double({ min: 1, max: 255, noNaN: true }) }, { requiredKeys: ['header'] }), { maxLength: 3 }),
    formulas: fc.array(
      fc.record({
        cell: fc.tuple(fc.stringMatching(/^[A-Z]{1,3}$/), fc.integer({ min: 1, max: 1_048_576 })).map(([c, r]) => `${c}${r}`),
        formula: txt(0, 20).map((f) => `=${f}`),
      }),
      { maxLength: 2 },
    ),
  },
  { requiredKeys: ['name', 'rows'] },
);

const chart = fc.integer({ min: 1, max: 4 }).chain((n) =>
  fc.record(
    {
      kind: fc.constantFrom('bar' as const, 'line' as const, 'pie' as const),
      labels: fc.array(txt(), { minLength: n, maxLength: n }),
      series: fc.array(
        fc.record({ name: txt(), values: fc.array(fc.oneof(finite, fc.constant(null)), { minLength: n, maxLength: n }) }, { requiredKeys: ['values'] }),
        { minLength: 1, maxLength: 3 },
      ),
    },
  ),
);

const title = txt(1, 40);
export const fileDescriptions: fc.Arbitrary<FileDescription> = fc.oneof(
  fc.record({ type: fc.constantFrom('docx' as const, 'pdf' as const), title, docx: fc.record({ sections: fc.array(section, { minLength: 1, maxLength: 3 }) }) }),
  fc.record({ type: fc.constant('xlsx' as const), title, xlsx: fc.record({ sheets: fc.array(sheet, { minLength: 1, maxLength: 3 }) }) }),
  fc.record({
    type: fc.constant('pptx' as const),
    title,
    pptx: fc.record({ slides: fc.array(fc.record({ title: txt(), bullets: texts(), notes: txt() }, { requiredKeys: ['title'] }), { minLength: 1, maxLength: 3 }) }),
  }),
  fc.record({ type: fc.constant('chart' as const), title, chart }),
  fc.record({ type: fc.constant('diagram' as const), title, diagram: fc.record({ mermaid: txt(1, 60) }) }),
  fc.record({ type: fc.constant('email' as const), title, email: fc.record({ subject: txt(1, 40), body: txt(0, 60) }) }),
);
