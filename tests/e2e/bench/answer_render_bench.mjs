// The chat screen's longest frame while a 200 000-character answer streams in
// 2 000 deltas, in the real web view of the app, with the answer coming from
// the provider double through ai-chat on the platform stand-in.
//
//   scripts/with_test_postgres.sh bash -c 'source scripts/lib.sh; make_test_certificate; \
//     node --import tsx tests/e2e/bench/answer_render_bench.mjs --app build/test/app/corvane'
//
// Prints the longest and the 99th-percentile frame and the time to the whole
// answer. Nothing here asserts.
import { resolve } from 'node:path';

import { ask, openChat, waitForStatus } from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { startDisplay } from '../webdriver.mjs';

const DELTAS = 2_000;
const DELTA_CHARS = 100;

function chunks() {
  // Markdown of a realistic shape: headings, paragraphs, lists and tables.
  const out = [];
  for (let i = 0; i < DELTAS; i++) {
    let piece = i % 200 === 0 ? `\n## Section ${i / 200 + 1}\n\n` : i % 50 === 10 ? '\n| Step | Check |\n|---|---|\n| 1 | ok |\n\n' : i % 7 === 0 ? '\n- ' : '';
    piece += `word${i} `.repeat(20);
    out.push(piece.slice(0, DELTA_CHARS).padEnd(DELTA_CHARS, ' '));
  }
  return out;
}

const appIndex = process.argv.indexOf('--app');
const app = resolve(appIndex >= 0 ? process.argv[appIndex + 1] : 'build/test/app/corvane');
const display = await startDisplay();
try {
  await withCompanyServer(async (running) => {
    const context = { app, out: '/tmp', display: display.display };
    const { driver } = await openChat(context, running, 'light', 'bench-signin');
    try {
      await running.query("update public.profiles set daily_token_limit = 1000000000");
      running.providers.doubles.anthropic.script({ chunks: chunks(), chunkDelayMs: 2, outputTokens: 50_000 });
      // Frame times from requestAnimationFrame, kept in the page until read.
      await driver.execute(
        `window.__frames = [];
         let last = performance.now();
         const tick = (now) => { window.__frames.push(now - last); last = now; if (!window.__stopFrames) requestAnimationFrame(tick); };
         requestAnimationFrame(tick);
         window.__gaps = [];
         let lastTimer = performance.now();
         window.__long = [];
         window.__timer = setInterval(() => {
           const now = performance.now();
           const gap = now - lastTimer;
           window.__gaps.push(gap);
           if (gap > 300) {
             const answers = document.querySelectorAll('[data-testid="message-list"] .answer');
             window.__long.push({ gap: Math.round(gap), shown: answers.length ? answers[answers.length - 1].textContent.length : 0,
               status: document.querySelector('[data-testid="chat-status"]')?.textContent ?? '' });
           }
           lastTimer = now;
         }, 10);`,
      );
      const started = Date.now();
      await ask(driver, 'Write the long validation summary');
      await waitForStatus(driver, 'Answer ready.', 180_000);
      const wholeMs = Date.now() - started;
      const frames = await driver.execute('window.__stopFrames = true; return window.__frames;');
      const gaps = await driver.execute('clearInterval(window.__timer); return window.__gaps;');
      const long = await driver.execute('return window.__long;');
      const length = await driver.execute(
        "const turns = document.querySelectorAll('[data-testid=\"message-list\"] .answer'); return turns.length ? turns[turns.length - 1].textContent.length : 0;",
      );
      const sorted = [...frames].sort((a, b) => a - b);
      const p99 = sorted[Math.floor(sorted.length * 0.99)];
      console.log(`answer of ${DELTAS * DELTA_CHARS} characters in ${DELTAS} deltas, ${length} characters shown`);
      console.log(`  whole answer on screen after ${wholeMs} ms; ${frames.length} frames`);
      const sortedGaps = [...gaps].sort((a, b) => a - b);
      console.log(`  main thread: longest pause ${sortedGaps.at(-1).toFixed(1)} ms between 10 ms timer ticks, 99th percentile ${sortedGaps[Math.floor(sortedGaps.length * 0.99)].toFixed(1)} ms`);
      for (const pause of long) console.log(`    a pause of ${pause.gap} ms before ${pause.shown} characters were shown (${pause.status || 'no status'})`);
      console.log(`  longest frame ${sorted.at(-1).toFixed(1)} ms, 99th percentile ${p99.toFixed(1)} ms, median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms`);
    } finally {
      await driver.stop();
    }
  }, { providers: true });
} finally {
  await display.stop();
}
