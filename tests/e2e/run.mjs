// Runs every end-to-end journey on the real application binary under a
// virtual display, driven through WebKitWebDriver. Screenshots go to
// tests/e2e/out/ (not committed).
//
//   node tests/e2e/run.mjs --app build/test/app/corvane [--only NAME]
import { readdirSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import { startDisplay } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const app = resolve(option('--app') ?? 'build/test/app/corvane');
const only = option('--only');
const out = join(here, 'out');
mkdirSync(out, { recursive: true });

const journeys = [];
for (const file of readdirSync(join(here, 'journeys')).filter((f) => f.endsWith('.mjs')).sort()) {
  const module = await import(pathToFileURL(join(here, 'journeys', file)).href);
  for (const journey of module.journeys) journeys.push(journey);
}

const display = await startDisplay();
const context = { app, out, display: display.display };
let passed = 0;
let failed = 0;
try {
  for (const journey of journeys) {
    if (only && !journey.name.includes(only)) continue;
    const started = Date.now();
    try {
      await journey.run(context);
      passed++;
      console.log(`ok   ${journey.name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed++;
      console.log(`FAIL ${journey.name}\n${error instanceof Error ? error.stack : error}`);
    }
  }
} finally {
  display.stop();
}
console.log(`e2e: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
