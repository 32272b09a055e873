// Properties of the check of an answer's file description: a valid
// description passes unchanged, and anything else is refused with a message
// naming where it failed, never with a crash.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { readChatEvent } from '../../chat/events';
import { parseFileDescription, readFileDescription, type FileDescription } from './file_description';

const budget = { numRuns: 200, interruptAfterTimeLimit: 5_000 };

/** The message a refusal gives when the check itself failed rather than the description. */
const crashed = 'the description could not be read';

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
const description: fc.Arbitrary<FileDescription> = fc.oneof(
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

/** Replaces the value at one path of a JSON value. */
function replaceAt(value: unknown, path: readonly number[], replacement: unknown): unknown {
  if (path.length === 0 || value === null || typeof value !== 'object') return replacement;
  const keys = Object.keys(value);
  if (keys.length === 0) return replacement;
  const key = keys[path[0]! % keys.length]!;
  const copy: Record<string, unknown> | unknown[] = Array.isArray(value) ? [...value] : { ...value };
  (copy as Record<string, unknown>)[key] = replaceAt((value as Record<string, unknown>)[key], path.slice(1), replacement);
  return copy;
}

/** The parsed JSON of a value, as the server and the interface receive it. */
const viaJson = (value: unknown): unknown => JSON.parse(JSON.stringify(value));

describe('checking a file description', () => {
  it('passes every valid description unchanged, as a value and as text', () => {
    fc.assert(
      fc.property(description, (d) => {
        const parsed = viaJson(d);
        expect(readFileDescription(parsed)).toEqual(parsed);
        expect(parseFileDescription(JSON.stringify(d))).toEqual({ ok: true, description: parsed });
      }),
      budget,
    );
  });

  it('refuses any JSON value or text with a message, never with a crash', () => {
    const input = fc.oneof(fc.jsonValue(), fc.json(), fc.string({ unit: 'binary' }));
    fc.assert(
      fc.property(input, (value) => {
        const result = parseFileDescription(value);
        if (!result.ok) expect(result.error).not.toBe(crashed);
      }),
      budget,
    );
  });

  it('refuses a valid description with any one member replaced, naming where, or passes what it knows of it', () => {
    const damaged = fc.tuple(description, fc.array(fc.nat(), { maxLength: 8 }), fc.jsonValue({ maxDepth: 2 }));
    fc.assert(
      fc.property(damaged, ([d, path, replacement]) => {
        const value = replaceAt(viaJson(d), path, replacement);
        let read: FileDescription;
        try {
          read = readFileDescription(value);
        } catch (err) {
          expect(err).not.toBeInstanceOf(TypeError);
          expect((err as Error).message).toMatch(/^(description|type|title|docx|xlsx|pptx|chart|diagram|email)[\w.[\]]*: /);
          return;
        }
        // Members the check does not know are left out; everything it keeps is as given.
        expect(value).toMatchObject(read);
        expect(readFileDescription(viaJson(read))).toEqual(read);
      }),
      budget,
    );
  });

  it('reads every named answer event, whatever its data, without a crash', () => {
    const name = fc.constantFrom('meta', 'delta', 'export', 'notice', 'refusal', 'error', 'end', 'other', '');
    const data = fc.oneof(fc.json(), fc.string(), description.map((d) => JSON.stringify({ export: d })));
    fc.assert(
      fc.property(name, data, (n, d) => {
        const event = readChatEvent(n, d);
        if (event !== null) expect(event.type).toBe(n);
      }),
      budget,
    );
  });
});
