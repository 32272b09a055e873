// Time to cut hostile worksheet and shared-strings parts: tags left open and
// cells never closed, repeated over 1, 4 and 16 MiB, which compress to a few
// KiB inside a package. Each size should take about four times the one before
// (the cut is linear); prints figures, asserts nothing.
//   cd ui && npx vitest bench --run documents/office/hostile_parts.bench.ts
import { bench, describe } from 'vitest';
import { latin1ToBytes } from './latin1';
import { cutSharedStrings } from './shared_strings_cut';
import { cutWorksheet } from './worksheet_cut';

const mib = 1_048_576;
const once = { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 };

async function* pieces(text: string): AsyncGenerator<Uint8Array> {
  for (let at = 0; at < text.length; at += mib) yield latin1ToBytes(text.slice(at, at + mib));
}

function repeatTo(unit: string, bytes: number): string {
  return unit.repeat(Math.ceil(bytes / unit.length));
}

const shapes: { name: string; run: (bytes: number) => Promise<unknown> }[] = [
  { name: 'sheetData start tags left open', run: (n) => cutWorksheet(pieces(`<worksheet>${repeatTo('<sheetData', n)}`), 10, 16 * mib) },
  { name: 'dimension tags left open', run: (n) => cutWorksheet(pieces(`<worksheet>${repeatTo('<dimension ', n)}<sheetData>`), 10, 16 * mib) },
  { name: 'one row of cells never closed', run: (n) => cutWorksheet(pieces(`<worksheet><sheetData><row>${repeatTo('<c t="s">', n)}</row></sheetData></worksheet>`), 10, 32 * mib) },
  { name: 'sst start tags left open', run: (n) => cutSharedStrings(pieces(repeatTo('<sst', n)), 10, 32 * mib) },
  { name: 'string items left open', run: (n) => cutSharedStrings(pieces(`<sst>${repeatTo('<si ', n)}</sst>`), 10, 32 * mib) },
];

describe('cutting hostile parts', () => {
  for (const shape of shapes) {
    for (const size of [1, 4, 16]) {
      bench(`${shape.name}, ${size} MiB`, async () => {
        const start = performance.now();
        const outcome = await shape.run(size * mib).then(
          (r) => (r === null ? 'too large' : 'cut'),
          (e: Error) => e.name,
        );
        console.log(`${shape.name}, ${size} MiB: ${(performance.now() - start).toFixed(0)} ms (${outcome})`);
      }, once);
    }
  }
});
