// Where the sample set goes and how one built file is written there.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { BuildResult } from './build';

/** Set by the sample-set configuration to ui/build/samples. */
export function samplesDir(): string {
  const dir = process.env.CRV_SAMPLES_DIR;
  if (!dir) throw new Error('Run the sample set with its configuration: npx vitest run --config documents/export/samples.vitest.config.ts');
  return dir;
}

export function writeSample(result: BuildResult, label: string): string[] {
  const dir = samplesDir();
  mkdirSync(dir, { recursive: true });
  const written: string[] = [];
  for (const file of [result.file, ...result.alternates]) {
    writeFileSync(join(dir, file.fileName), file.bytes);
    written.push(file.fileName);
  }
  const notes = [`${label}: ${written.join(', ')}`, ...result.warnings.map((w) => `  warning: ${w}`)];
  writeFileSync(join(dir, `${label}.txt`), notes.join('\n') + '\n');
  return written;
}
