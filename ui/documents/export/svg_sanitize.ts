// Makes an SVG safe to show, save and rasterise: nothing in it can run script,
// fetch a resource or point outside the picture.

const DANGEROUS_ELEMENTS = [
  'script', 'foreignObject', 'iframe', 'object', 'embed', 'audio', 'video', 'canvas', 'handler', 'listener',
  'animate', 'animateMotion', 'animateTransform', 'animateColor', 'set', 'discard',
];
const URL_ATTRIBUTES = new Set(['href', 'src', 'action', 'formaction']);
const SAFE_DATA_URL = /^data:image\/(?:png|jpeg|gif|webp);base64,[a-z0-9+/=\s]*$/i;
// Quoted values may hold ">"; the rest of a tag may not.
const TAG_BODY = `(?:"[^"]*"|'[^']*'|[^'">])*`;
const NAME_ALT = DANGEROUS_ELEMENTS.join('|');
const DANGEROUS_OPEN = new RegExp(`<(?:[\\w.-]+:)?(${NAME_ALT})(?=[\\s/>])${TAG_BODY}>`, 'i');
const DANGEROUS_STRAY = new RegExp(`<\\/?(?:[\\w.-]+:)?(?:${NAME_ALT})(?=[\\s/>])${TAG_BODY}>`, 'gi');
const ATTRIBUTE = /([^\s"'>/=]+)(?:\s*=\s*("[^"]*"|'[^']*'|[^\s"'>]+))?/g;

const NAMED_ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

/** Decodes the five XML entities and numeric references up to U+10FFFF. */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, body: string) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      if (!Number.isFinite(code) || code < 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return '';
      return String.fromCodePoint(code);
    }
    return NAMED_ENTITIES[body.toLowerCase()] ?? whole;
  });
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttribute(text: string): string {
  return escapeText(text).replace(/"/g, '&quot;');
}

function urlValues(text: string): string[] {
  const out: string[] = [];
  const re = /url\(\s*(['"]?)([\s\S]*?)\1\s*\)/gi;
  for (let m = re.exec(text); m; m = re.exec(text)) out.push(m[2].trim());
  // An unterminated url( still counts as one that points somewhere.
  if (/url\(/i.test(text.replace(re, ''))) out.push('?');
  return out;
}

/** Text with white space and controls removed, for scheme tests. */
function compact(text: string): string {
  return text.replace(/[\s\u0000-\u001F]+/g, '').toLowerCase();
}

function removeDangerousElements(svg: string): string {
  let out = svg;
  for (let m = DANGEROUS_OPEN.exec(out); m; m = DANGEROUS_OPEN.exec(out)) {
    const start = m.index;
    const openEnd = start + m[0].length;
    if (m[0].endsWith('/>')) {
      out = out.slice(0, start) + out.slice(openEnd);
      continue;
    }
    const close = new RegExp(`<\\/(?:[\\w.-]+:)?${m[1]}\\s*>`, 'i');
    const rest = out.slice(openEnd);
    const c = close.exec(rest);
    // An element that is never closed runs to the end of the picture.
    out = out.slice(0, start) + (c ? rest.slice(c.index + c[0].length) : '');
  }
  return out.replace(DANGEROUS_STRAY, '');
}

function cleanStyleText(raw: string): string {
  let css = decodeEntities(raw.replace(/<!\[CDATA\[/g, '').replace(/\]\]>/g, ''));
  css = css.replace(/\\/g, '');
  css = css.replace(/@import[^;]*;?/gi, '');
  css = css.replace(/url\(\s*(['"]?)([\s\S]*?)\1\s*\)/gi, (whole, _q, value: string) => (value.trim().startsWith('#') ? whole : 'none'));
  // What is left of url( is either a fragment reference or one without its end.
  css = css.replace(/url\((?!\s*['"]?#)/gi, 'none(');
  css = css.replace(/expression\s*\(/gi, 'blocked(');
  css = css.replace(/javascript\s*:/gi, 'blocked:');
  css = css.replace(/behavior\s*:/gi, 'blocked:');
  css = css.replace(/-moz-binding\s*:?/gi, 'blocked:');
  return escapeText(css);
}

function keepAttribute(name: string, value: string): boolean {
  const lower = name.toLowerCase();
  const local = lower.includes(':') ? lower.slice(lower.lastIndexOf(':') + 1) : lower;
  if (local.startsWith('on') || lower.startsWith('on')) return false;
  const v = compact(value);
  if (v.includes('javascript:') || v.includes('vbscript:') || v.includes('data:text/html')) return false;
  if (URL_ATTRIBUTES.has(local)) return value.trim().startsWith('#') || SAFE_DATA_URL.test(value.trim());
  const urls = urlValues(value);
  if (local === 'style') {
    if (urls.some((u) => !u.startsWith('#'))) return false;
    return !/@import|expression\s*\(|behavior\s*:|-moz-binding|javascript:|\\/i.test(value);
  }
  return urls.every((u) => u.startsWith('#'));
}

function cleanTag(tag: string): string {
  const m = /^<([^\s/>]+)/.exec(tag);
  if (!m) return '';
  let name = m[1];
  if (/^(?:[\w.-]+:)?a$/i.test(name)) name = name.slice(0, -1) + 'g';
  const selfClosing = /\/\s*>$/.test(tag);
  const body = tag.slice(m[0].length, tag.length - (selfClosing ? 2 : 1));
  const kept: string[] = [];
  ATTRIBUTE.lastIndex = 0;
  for (let a = ATTRIBUTE.exec(body); a; a = ATTRIBUTE.exec(body)) {
    const attrName = a[1];
    if (!/^[A-Za-z_:][\w:.-]*$/.test(attrName)) continue;
    let raw = a[2] ?? '';
    if (raw.startsWith('"') || raw.startsWith("'")) raw = raw.slice(1, -1);
    const value = decodeEntities(raw);
    if (keepAttribute(attrName, value)) kept.push(`${attrName}="${escapeAttribute(value)}"`);
  }
  return '<' + name + (kept.length ? ' ' + kept.join(' ') : '') + (selfClosing ? '/>' : '>');
}

export function makeSvgSafe(svg: string): string {
  let out = svg
    .replace(/<\?xml-stylesheet[\s\S]*?\?>/gi, '')
    .replace(/<!DOCTYPE(?:[^[>]|\[[\s\S]*?\])*>/gi, '')
    .replace(/<!ENTITY[\s\S]*?>/gi, '')
    .replace(/<!--[\s\S]*?(?:-->|$)/g, '');
  out = removeDangerousElements(out);
  // Style elements: their text is cleaned and escaped again.
  out = out.replace(
    new RegExp(`(<(?:[\\w.-]+:)?style(?=[\\s/>])${TAG_BODY}>)([\\s\\S]*?)(<\\/(?:[\\w.-]+:)?style\\s*>)`, 'gi'),
    (_w, open: string, text: string, close: string) => open + cleanStyleText(text) + close,
  );
  // Closing tags of links become closing tags of groups.
  out = out.replace(/<\/((?:[\w.-]+:)?)a\s*>/gi, '</$1g>');
  // Every opening tag keeps only its safe attributes.
  out = out.replace(new RegExp(`<[A-Za-z_][^\\s/>]*${TAG_BODY}>`, 'g'), (tag) => cleanTag(tag));
  return out;
}
