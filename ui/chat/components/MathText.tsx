// TeX in an answer, drawn by KaTeX. KaTeX's own output is the only HTML an
// answer ever inserts: the TeX is parsed by KaTeX, never by the web view, and
// commands that could reach outside (links, classes, ids, styles) are refused
// by `trust: false`.
import katex from 'katex';
import 'katex/dist/katex.min.css';

const MAX_CACHED = 400;
const cache = new Map<string, string>();

/** KaTeX's HTML for one formula; a formula it cannot read is shown as its source in red. */
export function mathHtml(tex: string, display: boolean): string {
  const key = (display ? 'D' : 'I') + tex;
  const cached = cache.get(key);
  if (cached !== undefined) return cached;
  let html: string;
  try {
    html = katex.renderToString(tex, {
      displayMode: display,
      throwOnError: false,
      trust: false,
      strict: 'ignore',
      maxSize: 20,
      maxExpand: 500,
      output: 'htmlAndMathml',
    });
  } catch {
    // Only an internal failure of KaTeX gets here (parse errors are drawn by it).
    html = '';
  }
  if (cache.size >= MAX_CACHED) cache.delete(cache.keys().next().value!);
  cache.set(key, html);
  return html;
}

export function MathText({ tex, display }: { tex: string; display: boolean }) {
  const html = mathHtml(tex, display);
  if (html === '') return <code class="answer__math-source">{display ? `$$${tex}$$` : `$${tex}$`}</code>;
  return <span class={display ? 'answer__math answer__math--display' : 'answer__math'} dangerouslySetInnerHTML={{ __html: html }} />;
}
