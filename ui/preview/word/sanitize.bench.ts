// Time of cleaning a large drawn Word document (about 300 pages of
// paragraphs, tables, pictures and styled runs) and of rewriting a large style
// sheet. Prints figures; asserts nothing.
//   cd ui && npx vitest bench --run preview/word/sanitize.bench.ts
// @vitest-environment jsdom
import { bench, describe } from 'vitest';

import { neutraliseCss, sanitizeDrawnDocument } from './sanitize';

function drawnPages(pageCount: number): string {
  const paragraph =
    '<p class="docx_normal" style="margin-top: 6pt; text-indent: 12pt"><span style="font-weight: bold; color: #1f3864">Batch</span> ' +
    '<span>record of the stability study, lot 42, stored at 25 °C / 60 % RH.</span><a href="https://example.com/sop">SOP</a></p>';
  const table = '<table><tr><td style="border: 1px solid black">Assay</td><td>99.1 %</td></tr><tr><td>Water</td><td>0.2 %</td></tr></table>';
  const picture = '<img src="blob:corvane://localhost/5e1f" style="width: 120pt; height: 80pt">';
  const page = `<section class="docx" style="padding: 72pt; width: 612pt"><article>${paragraph.repeat(30)}${table}${picture}</article></section>`;
  return `<div class="docx-wrapper">${page.repeat(pageCount)}</div>`;
}

const html = drawnPages(300);
const css = Array.from({ length: 5_000 }, (_, i) => `.docx_s${i} p { color: #${(i % 4096).toString(16).padStart(3, '0')}; background: url(blob:null/${i}) }`)
  .concat(['@import url(https://example.com/x.css);'])
  .join('\n');

describe('cleaning a drawn Word document', () => {
  bench('300 pages', () => {
    const root = document.createElement('div');
    root.innerHTML = html;
    sanitizeDrawnDocument(root);
  }, { iterations: 3, warmupIterations: 1 });

  bench('300 pages, reading the HTML only (for comparison)', () => {
    const root = document.createElement('div');
    root.innerHTML = html;
  }, { iterations: 3, warmupIterations: 1 });

  bench('a 5 000-rule style sheet with an @import', () => {
    neutraliseCss(css);
  }, { iterations: 5, warmupIterations: 1 });
});
