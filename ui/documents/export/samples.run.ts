// Writes one made file per type, from the pump maintenance answer, into
// build/samples so that a person can open them.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { buildExport, type BuildResult } from './build';
import { SAMPLE_DESCRIPTIONS, sampleContext } from './samples';

export const SAMPLES_DIR = join(new URL('../..', import.meta.url).pathname, 'build', 'samples');

export function writeSample(result: BuildResult, label: string): string[] {
  mkdirSync(SAMPLES_DIR, { recursive: true });
  const written: string[] = [];
  for (const file of [result.file, ...result.alternates]) {
    writeFileSync(join(SAMPLES_DIR, file.fileName), file.bytes);
    written.push(file.fileName);
  }
  const notes = [`${label}: ${written.join(', ')}`, ...result.warnings.map((w) => `  warning: ${w}`)];
  writeFileSync(join(SAMPLES_DIR, `${label}.txt`), notes.join('\n') + '\n');
  return written;
}

const now = () => new Date();

it.each(['docx', 'pdf', 'xlsx', 'pptx', 'chart', 'email'])('writes the %s sample', async (type) => {
  const result = await buildExport(SAMPLE_DESCRIPTIONS[type], sampleContext({ dateIst: '' }), { now, rasterise: null });
  expect(result.fellBackToWord).toBe(false);
  console.log(writeSample(result, type).join('\n'));
});

it('writes the answer as a Word document ("Download as Word")', async () => {
  const result = await buildExport(null, sampleContext({ dateIst: '', font: 'Georgia' }), { now });
  console.log(writeSample(result, 'answer-as-word').join('\n'));
});
