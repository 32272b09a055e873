// Drawing a Word document into the preview frame: the frame's document gets
// its content security policy first, the renderer builds the pages in that
// document, the result is cleaned while still detached and only then shown.
import { parseAsync, renderDocument, type HElement, type Options } from 'docx-preview';
import { sanitizeDrawnDocument, wordFramePolicy } from './sanitize';

/** Space left beside a page that is zoomed to the frame's width. */
export const pageSideSpacePx = 32;
const pageClass = 'docx';

/**
 * Styles of the frame around the pages; the pages keep the document's own
 * look. WebKit runs no event listener on a document sandboxed without
 * scripts, not even one added from this page, so what must hold (no dragging
 * out, no selection when copying is not allowed) is said in styles and
 * attributes; the handlers in `prepareFrame` serve engines that do run them.
 */
const frameStyles = `
/* The app's colour schemes: a frame whose scheme differs from the page's gets an opaque backdrop. */
html { color-scheme: light dark; }
html, body { margin: 0; padding: 0; background: transparent; }
*, *::before, *::after { -webkit-user-drag: none !important; }
html.word-no-copy, html.word-no-copy * { -webkit-user-select: none !important; user-select: none !important; }
body > .word-pages > .${pageClass}-wrapper { background: transparent; padding: 16px 0 0; align-items: center; }
body > .word-pages > .${pageClass}-wrapper > section.${pageClass} {
  margin-bottom: 16px; box-shadow: 0 1px 4px rgba(0, 0, 0, 0.35); color: #000;
}
a { cursor: default; }
`;

const handledFrames = new WeakSet<Document>();

/** What the frame reads from the view while it is shown. */
export interface FrameBehaviour {
  copyAllowed(): boolean;
}

/**
 * Readies the frame's document once: the policy meta element first in its
 * head, the frame's own styles, and the handlers that keep links from being
 * followed, content from being dragged out and — when copying is not allowed
 * — text from being selected, copied or cut.
 */
export function prepareFrame(doc: Document, behaviour: FrameBehaviour): void {
  if (handledFrames.has(doc)) return;
  handledFrames.add(doc);
  const root = doc.documentElement ?? doc.appendChild(doc.createElement('html'));
  const head = doc.head ?? root.insertBefore(doc.createElement('head'), root.firstChild);
  if (!doc.body) root.appendChild(doc.createElement('body'));
  const meta = doc.createElement('meta');
  meta.setAttribute('http-equiv', 'Content-Security-Policy');
  meta.setAttribute('content', wordFramePolicy);
  meta.setAttribute('data-word-frame', 'policy');
  head.insertBefore(meta, head.firstChild);
  const style = doc.createElement('style');
  style.setAttribute('data-word-frame', 'styles');
  style.textContent = frameStyles;
  head.appendChild(style);

  const block = (event: Event): void => {
    event.preventDefault();
    event.stopPropagation();
  };
  const blockUnlessCopyAllowed = (event: Event): void => {
    if (!behaviour.copyAllowed()) block(event);
  };
  doc.addEventListener('click', block, true);
  doc.addEventListener('auxclick', block, true);
  doc.addEventListener('dragstart', block, true);
  doc.addEventListener('drop', block, true);
  doc.addEventListener('submit', block, true);
  doc.addEventListener('copy', blockUnlessCopyAllowed, true);
  doc.addEventListener('cut', blockUnlessCopyAllowed, true);
  doc.addEventListener('selectstart', blockUnlessCopyAllowed, true);
}

/** The frame's policy element, which the cleaning keeps. */
export function framePolicyElement(doc: Document): Element | null {
  return doc.head?.querySelector('meta[data-word-frame="policy"]') ?? null;
}

/** Turns selection in the frame on or off; turning it off also drops what was selected. */
export function setFrameCopyAllowed(doc: Document, allowed: boolean): void {
  doc.documentElement?.classList.toggle('word-no-copy', !allowed);
  if (!allowed) doc.getSelection?.()?.removeAllRanges();
}

/** An element builder for the renderer that makes every node inside the frame's document. */
function frameElementBuilder(doc: Document): (elem: HElement | Node | string) => Node {
  const build = (elem: HElement | Node | string): Node => {
    if (typeof elem === 'string') return doc.createTextNode(elem);
    if (elem instanceof Node || (typeof elem === 'object' && elem !== null && 'nodeType' in elem)) return elem as Node;
    const { ns, tagName, className, style, children, ...props } = elem;
    if (tagName === '#fragment') {
      const fragment = doc.createDocumentFragment();
      for (const c of children ?? []) fragment.appendChild(build(c));
      return fragment;
    }
    if (tagName === '#comment') return doc.createComment(children ? String(children[0]) : '');
    const element = ns ? doc.createElementNS(ns, tagName) : doc.createElement(tagName);
    if (className) element.setAttribute('class', className);
    if (typeof style === 'string') element.setAttribute('style', style);
    else if (style) Object.assign((element as HTMLElement).style, style);
    for (const [key, value] of Object.entries(props)) {
      if (value !== undefined) (element as unknown as Record<string, unknown>)[key] = value;
    }
    for (const c of children ?? []) element.appendChild(build(c));
    return element;
  };
  return build;
}

export function rendererOptions(doc: Document): Partial<Options> {
  return {
    className: pageClass,
    inWrapper: true,
    breakPages: true,
    ignoreWidth: false,
    ignoreHeight: false,
    ignoreFonts: true,
    renderHeaders: true,
    renderFooters: true,
    renderFootnotes: true,
    renderEndnotes: true,
    renderComments: false,
    renderChanges: false,
    renderAltChunks: false,
    useBase64URL: false,
    experimental: false,
    debug: false,
    h: frameElementBuilder(doc),
  };
}

/** A drawing shown in the frame; `dispose` takes it out and frees its pictures. */
export interface DrawnWord {
  readonly pages: HTMLElement;
  show(): void;
  dispose(): void;
}

function collectBlobUrls(root: ParentNode, into: Set<string>): void {
  for (const element of root.querySelectorAll('[src], [href]')) {
    for (const name of ['src', 'href']) {
      const value = element.getAttribute(name);
      if (value?.startsWith('blob:')) into.add(value);
    }
  }
}

/**
 * Draws `bytes` into a detached part of `doc` and cleans it; nothing is in the
 * frame's page until `show` is called.
 */
export async function drawWord(doc: Document, bytes: Uint8Array): Promise<DrawnWord> {
  const options = rendererOptions(doc);
  const urls = new Set<string>();
  const parsed = await parseAsync(bytes, options);
  // Every picture the renderer turns into an object URL is recorded so it can be freed.
  if (parsed && typeof parsed.blobToURL === 'function') {
    const original = parsed.blobToURL.bind(parsed) as (blob: Blob, path?: string) => unknown;
    parsed.blobToURL = (blob: Blob, path?: string): unknown => {
      const url = original(blob, path);
      if (typeof url === 'string' && url.startsWith('blob:')) urls.add(url);
      return url;
    };
  }
  const free = (): void => {
    for (const url of urls) URL.revokeObjectURL(url);
    urls.clear();
  };
  let nodes: Node[];
  try {
    nodes = await renderDocument(parsed, options);
  } catch (err) {
    free();
    throw err;
  }
  const styles = doc.createElement('div');
  const pages = doc.createElement('div');
  pages.className = 'word-pages';
  for (const node of nodes) (node.nodeName.toLowerCase() === 'style' ? styles : pages).appendChild(doc.adoptNode(node));
  sanitizeDrawnDocument(styles);
  sanitizeDrawnDocument(pages);
  for (const element of pages.querySelectorAll('img, a, image')) element.setAttribute('draggable', 'false');
  collectBlobUrls(pages, urls);
  const styleNodes = [...styles.childNodes];
  return {
    pages,
    show() {
      doc.head.append(...styleNodes);
      // The frame's own styles come last so that they win over the renderer's.
      const own = doc.head.querySelector('style[data-word-frame="styles"]');
      if (own) doc.head.appendChild(own);
      doc.body.appendChild(pages);
    },
    dispose() {
      for (const node of styleNodes) node.parentNode?.removeChild(node);
      pages.remove();
      free();
    },
  };
}

/** The zoom that makes a page `pageWidth` wide fill the frame less the side space. */
export function fitZoom(frameWidth: number, pageWidth: number): number | null {
  if (!(frameWidth > 0) || !(pageWidth > 0)) return null;
  return Math.max(0.1, (frameWidth - pageSideSpacePx) / pageWidth);
}

/** Zooms every page of a drawing to the frame's width. */
export function fitPages(pages: HTMLElement, frameWidth: number): void {
  const sections = [...pages.querySelectorAll<HTMLElement>(`section.${pageClass}`)];
  for (const s of sections) s.style.removeProperty('zoom');
  const widest = Math.max(0, ...sections.map((s) => s.offsetWidth));
  const zoom = fitZoom(frameWidth, widest);
  if (zoom === null) return;
  for (const s of sections) s.style.setProperty('zoom', String(zoom));
}
