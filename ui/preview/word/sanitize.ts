// Cleans a drawn Word document before anyone sees it: the renderer turns the
// document's own content into HTML and SVG, so whatever a crafted file could
// smuggle in (active elements, event handlers, links, addresses outside the
// frame) is taken out. Only pictures the renderer made itself (blob URLs) and
// inline pictures of the usual formats (data URLs) stay.
import { cssReferences, type CssReference } from './css_refs';

/** The frame's content security policy: inline styles and blob/data pictures only. */
export const wordFramePolicy =
  "default-src 'none'; img-src blob: data:; style-src 'unsafe-inline'; font-src 'none'; frame-src 'none'; form-action 'none'";

const removedElements = new Set([
  'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base', 'form', 'input', 'button',
  'textarea', 'select', 'audio', 'video', 'source', 'track', 'portal', 'foreignobject', 'animate', 'animatemotion',
  'animatetransform', 'set',
]);

const removedAttributes = new Set(['target', 'formaction', 'srcdoc', 'srcset']);
/** Attributes that hold an address the browser may load. */
const addressAttributes = new Set(['href', 'src', 'action', 'poster', 'background', 'ping']);
/** SVG presentation attributes that take a url() reference. */
const cssValueAttributes = new Set(['fill', 'stroke', 'filter', 'clip-path', 'mask', 'marker-start', 'marker-mid', 'marker-end', 'cursor']);

const pictureDataUrl = /^data:image\/(?:png|jpeg|jpg|gif|webp|bmp)(?:;[^,]*)?,/i;

/** A name without any namespace prefix, in lower case ("xlink:href" → "href"). */
function baseName(name: string): string {
  const lower = name.toLowerCase();
  return lower.slice(lower.lastIndexOf(':') + 1);
}

/**
 * True for a blob URL or a data URL of a PNG, JPEG, GIF, WebP or BMP picture.
 * The value is read as the URL parser reads it: surrounding spaces and control
 * characters and any tab or line break inside do not count.
 */
export function isSafePictureUrl(value: string): boolean {
  const url = value.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  return /^blob:/i.test(url) || pictureDataUrl.test(url);
}

function isSafeCssReference(ref: CssReference): boolean {
  if (ref.kind === 'import') return false;
  const value = ref.value.replace(/^[\u0000-\u0020]+/, '');
  return value.startsWith('#') || isSafePictureUrl(value);
}

/** True when a piece of CSS refers to nothing but blob URLs, picture data and fragments of the page. */
export function isSafeCss(css: string): boolean {
  return cssReferences(css).every(isSafeCssReference);
}

/**
 * The CSS of a style element without @import rules, with every url() and
 * address-taking function replaced by `none`.
 */
export function neutraliseCss(css: string): string {
  let out = css;
  for (let round = 0; round < 4; round++) {
    const refs = cssReferences(out);
    if (refs.length === 0) return out;
    const spans: { start: number; end: number; replacement: string }[] = [];
    for (const ref of refs.sort((a, b) => a.start - b.start || b.end - a.end)) {
      const last = spans[spans.length - 1];
      if (last && ref.start < last.end) {
        last.end = Math.max(last.end, ref.end);
        continue;
      }
      spans.push({ start: ref.start, end: ref.end, replacement: ref.kind === 'import' ? ' ' : ' none ' });
    }
    let next = '';
    let at = 0;
    for (const span of spans) {
      next += out.slice(at, span.start) + span.replacement;
      at = span.end;
    }
    out = next + out.slice(at);
  }
  // Text that keeps producing references after rewriting is not kept at all.
  return cssReferences(out).length === 0 ? out : '';
}

const mathMlNs = 'http://www.w3.org/1998/Math/MathML';

function cleanAttributes(element: Element): void {
  const local = baseName(element.localName);
  // Any MathML element with an href is a link in the engines that support it.
  const isLink = local === 'a' || local === 'area' || element.namespaceURI === mathMlNs;
  for (const attr of [...element.attributes]) {
    const full = attr.name.toLowerCase();
    const name = baseName(attr.name);
    let remove = false;
    if (full.startsWith('on') || name.startsWith('on') || removedAttributes.has(name)) remove = true;
    else if (isLink && name === 'href') remove = true;
    else if (addressAttributes.has(name)) remove = !isSafePictureUrl(attr.value);
    else if (name === 'style' || cssValueAttributes.has(name)) remove = !isSafeCss(attr.value);
    if (remove) element.removeAttributeNode(attr);
  }
}

function cleanStyleElement(style: Element): void {
  const css = style.textContent ?? '';
  const refs = cssReferences(css);
  if (refs.some((r) => r.kind === 'import') || !refs.every(isSafeCssReference)) style.textContent = neutraliseCss(css);
}

/**
 * Cleans `root` and everything under it in place (template contents
 * included). `keep` names elements the frame itself added, such as its
 * policy meta element, which stay although their kind is removed.
 */
export function sanitizeDrawnDocument(root: Document | Element | DocumentFragment, keep: Iterable<Element> = []): void {
  const kept = new Set(keep);
  // Node types, not `instanceof`: the frame's nodes come from another window.
  const elements = root.nodeType === 1 ? [root as Element, ...root.querySelectorAll('*')] : [...root.querySelectorAll('*')];
  for (const element of elements) {
    if (kept.has(element)) continue;
    if (removedElements.has(baseName(element.localName))) {
      if (element === root) {
        element.replaceChildren();
        for (const attr of [...element.attributes]) element.removeAttributeNode(attr);
      } else {
        element.remove();
      }
      continue;
    }
    cleanAttributes(element);
    if (baseName(element.localName) === 'style') cleanStyleElement(element);
    if (baseName(element.localName) === 'template' && 'content' in element) {
      sanitizeDrawnDocument((element as HTMLTemplateElement).content, kept);
    }
  }
}
