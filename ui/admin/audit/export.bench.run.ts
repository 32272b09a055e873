// Prints how long the largest exports take to build and how much memory they
// hold: 5,000 questions as a PDF (16 columns) and 50,000 sign-ins as a
// workbook. Run from ui/:
//   npx vitest run --config admin/audit/bench.vitest.config.ts
import { it } from 'vitest';

import { buildPdf, buildWorkbook, type ExportTable } from './export_files';
import { auditTab } from './tabs';

function table(key: 'prompts' | 'logins', rows: number): ExportTable {
  const tab = auditTab(key);
  return {
    tabLabel: tab.label,
    columns: tab.columns,
    rows: Array.from({ length: rows }, (_, i) =>
      tab.columns.map((column, c) => (column.numeric ? i * c : `cell ${i}-${c} ${'text '.repeat(c % 4 === 0 ? 20 : 2)}`)),
    ),
    filterLines: [['Tab', tab.label]],
  };
}

async function report(label: string, build: () => Promise<Uint8Array>): Promise<void> {
  const started = performance.now();
  const bytes = await build();
  const heapMb = process.memoryUsage().heapUsed / 1_048_576;
  console.log(`${label}: ${(performance.now() - started).toFixed(0)} ms, ${bytes.length} bytes, heap ${heapMb.toFixed(0)} MB`);
}

it('builds the largest PDF', () => report('PDF, 5,000 questions', () => buildPdf(table('prompts', 5_000))));
it('builds the largest workbook', () => report('Workbook, 50,000 sign-ins', () => buildWorkbook(table('logins', 50_000), new Date())));
