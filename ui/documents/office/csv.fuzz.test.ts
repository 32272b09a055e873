// Properties of the CSV reader: rows a writer quoted read back exactly with
// either separator and any line ending, and any text reads within its limits.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { maxCsvFields, parseCsv } from './csv';

const budget = { numRuns: 300, interruptAfterTimeLimit: 4_000 };

const field = fc.oneof(
  fc.string({ unit: 'binary', maxLength: 12 }),
  fc.array(fc.constantFrom('a', ',', ';', '"', '\r', '\n', '\r\n', ' ', '\uFEFF'), { maxLength: 6 }).map((p) => p.join('')),
);

function writeCsv(rows: readonly string[][], sep: ',' | ';', end: string, alwaysQuote: boolean, bom: boolean): string {
  const quote = (f: string): string => (alwaysQuote || /[",;\r\n]/.test(f) || f.startsWith('\uFEFF') ? `"${f.replaceAll('"', '""')}"` : f);
  return (bom ? '\uFEFF' : '') + rows.map((r) => r.map(quote).join(sep) + end).join('');
}

describe('reading CSV', () => {
  it('reads back rows written with either separator, any line ending, quoted as needed or always', () => {
    const rows = fc.array(fc.array(field, { minLength: 1, maxLength: 8 }), { minLength: 1, maxLength: 8 });
    fc.assert(
      fc.property(rows, fc.constantFrom(',' as const, ';' as const), fc.constantFrom('\n', '\r\n', '\r'), fc.boolean(), fc.boolean(), (r, sep, end, always, bom) => {
        // The separator is told from the first row, so it needs two fields to show it.
        if (r[0]!.length < 2) r[0]!.push('');
        const parsed = parseCsv(writeCsv(r, sep, end, always, bom), Infinity);
        expect(parsed.rows).toEqual(r);
        expect(parsed.totalRows).toBe(r.length);
        expect(parsed.columnsTrimmed).toBe(false);
      }),
      budget,
    );
  });

  it('reads any text into at most the row limit of rows of at most 200 fields, as the same rows without a limit', () => {
    const piece = fc.oneof(fc.string({ maxLength: 8 }), fc.constantFrom(',', ';', '"', '""', '\r', '\n', '\r\n'));
    const text = fc.oneof(
      fc.array(piece, { maxLength: 40 }).map((p) => p.join('')),
      fc.integer({ min: 195, max: 260 }).map((n) => `${'x,'.repeat(n)}\n${';'.repeat(n)}`),
    );
    fc.assert(
      fc.property(text, fc.integer({ min: 0, max: 6 }), (t, limit) => {
        const all = parseCsv(t, Infinity);
        const some = parseCsv(t, limit);
        expect(some.rows).toEqual(all.rows.slice(0, limit));
        expect(some.totalRows).toBe(all.totalRows);
        expect(all.rows).toHaveLength(all.totalRows);
        for (const row of all.rows) expect(row.length).toBeLessThanOrEqual(maxCsvFields);
        // Only a row that reached the field limit can have lost fields.
        if (all.columnsTrimmed) expect(all.rows.some((r) => r.length === maxCsvFields)).toBe(true);
      }),
      budget,
    );
  });
});
