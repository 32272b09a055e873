// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';

import { isSafeCss, isSafePictureUrl, neutraliseCss, sanitizeDrawnDocument, wordFramePolicy } from './sanitize';
import { cssReferences } from './css_refs';

const svgNs = 'http://www.w3.org/2000/svg';
const xlinkNs = 'http://www.w3.org/1999/xlink';
const png = 'data:image/png;base64,iVBORw0KGgo=';

/** Parses HTML the way the browser would (entities decoded) and cleans it. */
function clean(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  sanitizeDrawnDocument(root);
  return root;
}

describe('removing active and loading elements', () => {
  const tags = [
    'script', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'link', 'meta', 'base', 'form', 'input', 'button',
    'textarea', 'select', 'audio', 'video', 'source', 'track', 'portal',
  ];
  it.each(tags)('removes <%s> in any letter case, keeping its neighbours', (tag) => {
    for (const spelling of [tag, tag.toUpperCase(), tag[0]!.toUpperCase() + tag.slice(1)]) {
      const root = document.createElement('div');
      root.append(document.createElement('p'), document.createElement(spelling), document.createElement('span'));
      sanitizeDrawnDocument(root);
      expect([...root.children].map((c) => c.localName)).toEqual(['p', 'span']);
    }
  });

  it.each([
    ['<svg><script>alert(1)</script></svg>', 'script'],
    ['<svg><foreignObject><p>x</p></foreignObject></svg>', 'foreignObject'],
    ['<svg><a><animate attributeName="href" to="javascript:alert(1)"/></a></svg>', 'animate'],
    ['<svg><animateMotion/><animateTransform/></svg>', 'animateMotion'],
    ['<svg><set attributeName="href" to="https://evil.example/"/></svg>', 'set'],
    ['<svg><SCRIPT href="https://evil.example/x.js"></SCRIPT></svg>', 'script'],
    ['<math><mi><script>x</script></mi></math>', 'script'],
    ['<div><div><div><object data="https://evil.example/x"></object></div></div></div>', 'object'],
  ])('removes nested and SVG-namespace elements: %s', (html, name) => {
    const root = clean(html);
    expect(root.getElementsByTagName(name)).toHaveLength(0);
    expect(root.innerHTML.toLowerCase()).not.toMatch(/evil\.example|alert|<script|foreignobject|<animate|<set|<object/);
  });

  it('removes elements made with namespaces or prefixes the parser would not give', () => {
    const root = document.createElement('div');
    root.append(
      document.createElementNS(svgNs, 'svg:script'),
      document.createElementNS('http://example.com/other', 'IFRAME'),
      document.createElementNS(svgNs, 'foreignObject'),
    );
    sanitizeDrawnDocument(root);
    expect(root.children).toHaveLength(0);
  });

  it('keeps only the policy element it is told to keep and cleans template contents', () => {
    const policy = document.createElement('meta');
    policy.setAttribute('http-equiv', 'Content-Security-Policy');
    policy.setAttribute('content', wordFramePolicy);
    const other = document.createElement('meta');
    other.setAttribute('http-equiv', 'Content-Security-Policy');
    other.setAttribute('content', wordFramePolicy);
    const root = document.createElement('div');
    root.append(policy, other);
    root.insertAdjacentHTML('beforeend', '<template><img src="https://evil.example/t.png" onerror="x()"><script>y()</script></template>');
    sanitizeDrawnDocument(root, [policy]);
    expect(root.querySelectorAll('meta')).toHaveLength(1);
    expect(root.querySelector('meta')).toBe(policy);
    const template = root.querySelector('template')!;
    expect(template.content.querySelector('script')).toBeNull();
    expect(template.content.querySelector('img')!.attributes).toHaveLength(0);
  });

  it('cleans a whole document, the root element included', () => {
    const doc = document.implementation.createHTMLDocument('');
    doc.documentElement.setAttribute('onload', 'x()');
    doc.body.innerHTML = '<p onclick="x()">Batch</p><base href="https://evil.example/">';
    sanitizeDrawnDocument(doc);
    expect(doc.documentElement.hasAttribute('onload')).toBe(false);
    expect(doc.body.innerHTML).toBe('<p>Batch</p>');
  });
});

describe('attributes', () => {
  it.each([
    ['event handlers in any case', '<img onerror="x()" OnLoad="y()" onmouseover="z()">', 'img', []],
    ['event handlers on SVG', '<svg onload="x()"><rect onclick="y()" width="3"/></svg>', 'rect', ['width']],
    ['target, formaction, srcdoc and srcset', '<div target="_top" formaction="x" srcdoc="<b>" srcset="a.png 1x" title="t"></div>', 'div', ['title']],
    ['a link to the web', '<a href="https://evil.example/" title="t">x</a>', 'a', ['title']],
    ['a link to a blob', '<a href="blob:corvane://localhost/1">x</a>', 'a', []],
    ['a javascript link', '<a href="javascript:alert(1)">x</a>', 'a', []],
    ['an area link', '<map><area href="https://evil.example/"></map>', 'area', []],
    ['a MathML link, even to a blob', '<math><mrow href="blob:null/1"><mi>x</mi></mrow></math>', 'mrow', []],
    ['a picture from the web', '<img src="https://evil.example/p.png" alt="a">', 'img', ['alt']],
    ['a protocol-relative picture', '<img src="//evil.example/p.png">', 'img', []],
    ['a relative picture', '<img src="p.png">', 'img', []],
    ['an entity-encoded javascript address', '<img src="&#106;avascript:alert(1)">', 'img', []],
    ['a javascript address with a tab inside', '<img src="java\tscript:alert(1)">', 'img', []],
    ['an HTML data address', '<img src="data:text/html,<script>alert(1)</script>">', 'img', []],
    ['an SVG data address', '<img src="data:image/svg+xml,<svg onload=alert(1)>">', 'img', []],
    ['a picture type that only starts like one', '<img src="data:image/pngx,AAAA">', 'img', []],
    ['a data address without its comma', '<img src="data:image/png;base64">', 'img', []],
    ['a picture behind a space before the comma', '<img src="data:image/png ,AAAA">', 'img', []],
    ['an action and a poster', '<div action="https://evil.example/" poster="https://evil.example/p.png"></div>', 'div', []],
    ['a legacy background address', '<table background="https://evil.example/b.png"></table>', 'table', []],
    ['an external SVG picture', '<svg><image href="https://evil.example/i.png"/></svg>', 'image', []],
    ['an SVG use of an outside drawing', '<svg><use href="https://evil.example/s.svg#a"/></svg>', 'use', []],
    ['an SVG fill from outside', '<svg><rect fill="url(https://evil.example/s.svg#g)"/></svg>', 'rect', []],
  ])('removes %s', (_name, html, tag, kept) => {
    const root = clean(html);
    const element = root.querySelector(tag) ?? root.getElementsByTagName(tag)[0]!;
    expect(element).toBeTruthy();
    expect([...element.attributes].map((a) => a.name)).toEqual(kept);
    expect(root.innerHTML).not.toContain('evil.example');
  });

  it.each([
    ['a blob picture', '<img src="blob:corvane://localhost/5e1f">', 'img', 'src'],
    ['a blob picture with spaces around', '<img src="  blob:null/5e1f ">', 'img', 'src'],
    ['a PNG data picture', `<img src="${png}">`, 'img', 'src'],
    ['an upper-case JPEG data picture', '<img src="DATA:IMAGE/JPEG;BASE64,/9j/">', 'img', 'src'],
    ['GIF, WebP and BMP data pictures', '<img src="data:image/gif;base64,R0lG"><img src="data:image/webp;base64,UklG"><img src="data:image/bmp;base64,Qk0=">', 'img', 'src'],
    ['an SVG image from a blob', '<svg><image href="blob:null/1"/></svg>', 'image', 'href'],
    ['an SVG fill from the page itself', '<svg><rect fill="url(#gradient)"/></svg>', 'rect', 'fill'],
  ])('keeps %s', (_name, html, tag, attribute) => {
    const root = clean(html);
    const elements = [...root.getElementsByTagName(tag)];
    expect(elements.length).toBeGreaterThan(0);
    for (const e of elements) expect(e.hasAttribute(attribute)).toBe(true);
  });

  it('removes SVG xlink:href of links however it was written and checks it elsewhere', () => {
    const root = document.createElement('div');
    const svg = document.createElementNS(svgNs, 'svg');
    const a = document.createElementNS(svgNs, 'a');
    a.setAttributeNS(xlinkNs, 'xlink:href', 'blob:null/1');
    const image = document.createElementNS(svgNs, 'image');
    image.setAttributeNS(xlinkNs, 'xlink:href', 'https://evil.example/i.png');
    const kept = document.createElementNS(svgNs, 'image');
    kept.setAttributeNS(xlinkNs, 'xlink:href', png);
    const prefixed = document.createElementNS(svgNs, 'image');
    prefixed.setAttribute('xlink:href', 'javascript:alert(1)');
    svg.append(a, image, kept, prefixed);
    root.append(svg);
    sanitizeDrawnDocument(root);
    expect(a.attributes).toHaveLength(0);
    expect(image.attributes).toHaveLength(0);
    expect(kept.getAttributeNS(xlinkNs, 'href')).toBe(png);
    expect(prefixed.attributes).toHaveLength(0);
  });
});

describe('style attributes', () => {
  it.each([
    ['a plain url()', 'background: url(https://evil.example/a.png)'],
    ['a quoted url()', 'background: url("https://evil.example/a.png")'],
    ['an upper-case URL()', 'background: URL(  \'https://evil.example/a.png\'  )'],
    ['an escaped function name', 'background: u\\72 l(https://evil.example/a.png)'],
    ['an escaped letter in the name', 'background: u\\rl(https://evil.example/a.png)'],
    ['a hex-escaped address', 'background: url("\\68ttps://evil.example/a.png")'],
    ['an escaped address in a bare url()', 'background: url(\\68ttps://evil.example/a.png)'],
    ['a comment inside a bare url()', 'background: url(/**/https://evil.example/a.png)'],
    ['a comment before the function', 'background: /* x */url(https://evil.example/a.png)'],
    ['a comment that tries to hide a second url()', 'background: url("blob:null/1/*"); border-image: url(https://evil.example/*/)'],
    ['a string that hides a comment opener', "content: '/*'; background: url(https://evil.example/a.png); x: '*/'"],
    ['image-set() with strings', 'background-image: image-set("https://evil.example/a.png" 1x, "blob:null/1" 2x)'],
    ['-webkit-image-set() with url()', 'background-image: -webkit-image-set(url(https://evil.example/a.png) 1x)'],
    ['image() and cross-fade()', 'background: cross-fade(image("https://evil.example/a.png"), red 50%)'],
    ['src()', 'background: src("https://evil.example/a.png")'],
    ['a javascript address', 'background: url(javascript:alert(1))'],
    ['an HTML data address', 'background: url("data:text/html,<script>alert(1)</script>")'],
    ['an unclosed url()', 'background: url(https://evil.example/a.png'],
    ['a url() split by an escaped line break', 'background: url("https://evil\\\n.example/a.png")'],
    ['a cursor from outside', 'cursor: url(https://evil.example/c.cur), auto'],
  ])('removes a style with %s', (_name, style) => {
    const root = document.createElement('div');
    const p = document.createElement('p');
    p.setAttribute('style', style);
    root.append(p);
    sanitizeDrawnDocument(root);
    expect(p.hasAttribute('style')).toBe(false);
  });

  it('reads the style after entity decoding, as the browser does', () => {
    const root = clean('<p style="background:url(&quot;https:&#47;&#47;evil.example/a.png&quot;)">x</p><p style="background:url(&#35;ok)">y</p>');
    const [first, second] = [...root.querySelectorAll('p')];
    expect(first!.hasAttribute('style')).toBe(false);
    expect(second!.getAttribute('style')).toBe('background:url(#ok)');
  });

  it.each([
    ['no url at all', 'color: red; margin-left: 12pt; font-family: "Arial"'],
    ['a blob picture', 'background: url(blob:corvane://localhost/5e1f)'],
    ['a data picture', `background-image: url("${png}")`],
    ['a fragment', 'clip-path: url(#clip-1); filter: url( "#f" )'],
    ['a url() only inside a comment', '/* url(https://evil.example/a.png) */ color: red'],
    ['a url-like text inside a string', 'font-family: "url(https://evil.example/)"'],
    ['image-set() of safe pictures', `background-image: image-set("${png}" 1x, url(blob:null/2) 2x)`],
  ])('keeps a style with %s', (_name, style) => {
    const root = document.createElement('div');
    const p = document.createElement('p');
    p.setAttribute('style', style);
    root.append(p);
    sanitizeDrawnDocument(root);
    expect(p.getAttribute('style')).toBe(style);
  });
});

describe('style elements', () => {
  function cleanStyle(css: string, namespace?: string): string {
    const root = document.createElement('div');
    const style = namespace ? document.createElementNS(namespace, 'style') : document.createElement('style');
    style.textContent = css;
    if (namespace) {
      const svg = document.createElementNS(svgNs, 'svg');
      svg.append(style);
      root.append(svg);
    } else {
      root.append(style);
    }
    sanitizeDrawnDocument(root);
    return style.textContent ?? '';
  }

  it.each([
    ['an @import by url()', '@import url(https://evil.example/a.css); p { color: red }'],
    ['an @import by string in upper case', '@IMPORT "https://evil.example/a.css"; p { color: red }'],
    ['an escaped @import', '@\\69mport "https://evil.example/a.css"; p { color: red }'],
    ['an @import with a media list', '@import url("https://evil.example/a.css") screen and (min-width: 1px); p { color: red }'],
    ['an @import of a blob', '@import url(blob:null/1); p { color: red }'],
    ['a url() in a rule', 'p { color: red } q { background: url(https://evil.example/a.png) }'],
    ['an escaped url()', 'p { color: red } q { background: u\\rl(https://evil.example/a.png) }'],
    ['image-set() strings', 'p { color: red } q { background: image-set("https://evil.example/a.png" 1x) }'],
    ['a font from outside', '@font-face { font-family: X; src: url(https://evil.example/f.woff) format("woff") } p { color: red }'],
    ['a comment trick across rules', 'q { background: url("blob:null/1/*") } r { background: url(https://evil.example/*/) } p { color: red }'],
  ])('rewrites a style element with %s', (_name, css) => {
    for (const ns of [undefined, svgNs]) {
      const out = cleanStyle(css, ns);
      expect(out).not.toContain('evil.example');
      expect(out.toLowerCase()).not.toContain('import');
      expect(cssReferences(out)).toEqual([]);
      expect(out).toMatch(/p \{ color: red \}/);
    }
  });

  it('replaces every url() once the element holds an unsafe one, safe ones too', () => {
    const out = cleanStyle('a { background: url(blob:null/1) } b { background: url(https://evil.example/x) }');
    expect(out).toBe('a { background:  none  } b { background:  none  }');
  });

  it('leaves a style element of safe pictures and fragments alone', () => {
    const css = `section.docx { background: url(blob:null/1) } p { clip-path: url(#c); background-image: url("${png}") }`;
    expect(cleanStyle(css)).toBe(css);
  });
});

describe('CSS references', () => {
  it.each([
    ['url(a)', ['a']],
    ['url( "a" )', ['a']],
    ["URL('a')", ['a']],
    ['u\\rl(a)', ['a']],
    ['\\75 rl(a)', ['a']],
    ['url(a\\)b)', ['a)b']],
    ['url("a\\"b")', ['a"b']],
    ['image-set("a" 1x, url(b) 2x)', ['a', 'b']],
    ['@import "a";', ['a']],
    ['@import url(a) screen;', ['a', 'a']],
    ['url (a)', []],
    ['/* url(a) */', []],
    ['"url(a)"', []],
    ['--x: url(a)', ['a']],
  ])('finds the addresses in %s', (css, values) => {
    expect(cssReferences(css).map((r) => r.value)).toEqual(values);
  });

  it('tells safe from unsafe addresses', () => {
    expect(isSafeCss('background: url(#x)')).toBe(true);
    expect(isSafeCss('background: url(blob:null/1)')).toBe(true);
    expect(isSafeCss('@import url(blob:null/1);')).toBe(false);
    expect(isSafePictureUrl('\u0000 blob:null/1')).toBe(true);
    expect(isSafePictureUrl('blob')).toBe(false);
    expect(isSafePictureUrl('#x')).toBe(false);
  });

  it('drops text that keeps making addresses after rewriting', () => {
    // Every rewrite leaves text without references, so the result is never empty for ordinary CSS.
    expect(neutraliseCss('p{color:red}')).toBe('p{color:red}');
    expect(cssReferences(neutraliseCss('a{b:url(x)}c{d:url(y'))).toEqual([]);
  });
});
