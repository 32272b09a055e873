// The interface's built-in domain catalogue (ui/catalogue/catalogue.ts), read
// in Node by bundling it with esbuild. The server's seed of domains and
// domain policies must say the same. Run this file to print what a seed
// migration embeds: the values every entry shares, and each domain's own.
//   node server/tests/schema/catalogue.mjs

import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { build } from 'esbuild';

const CATALOGUE_SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui/catalogue/catalogue.ts');

/** The catalogue module's exports: CATALOGUE, CATALOGUE_VERSION, TIERS, … */
export async function loadCatalogue() {
  const result = await build({
    entryPoints: [CATALOGUE_SOURCE],
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    write: false,
    logLevel: 'silent',
  });
  const code = result.outputFiles[0].text;
  return import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
}

const OWN_FIELDS = ['id', 'name', 'group', 'icon', 'tier', 'users', 'inScope', 'outScope', 'specialRules', 'examplesIn', 'examplesOut'];

/** The catalogue split into shared values and each entry's own fields. */
export function seedParts({ CATALOGUE, TIERS }) {
  const first = CATALOGUE[0];
  const shared = {
    version: first.version,
    tiers: TIERS,
    fileMaxOutputTokens: first.fileMaxOutputTokens,
    temperature: first.temperature,
    noCode: first.noCode,
    allowFormulas: first.allowFormulas,
    exports: first.exports,
    blockPatterns: first.blockPatterns,
    reviewPatterns: first.reviewPatterns,
  };
  const entries = CATALOGUE.map((entry) => Object.fromEntries(OWN_FIELDS.map((field) => [field, entry[field]])));
  return { shared, entries };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { shared, entries } = seedParts(await loadCatalogue());
  process.stdout.write(`${JSON.stringify(shared, null, 2)}\n\n[\n${entries.map((e) => `  ${JSON.stringify(e)}`).join(',\n')}\n]\n`);
}
