import { describe, expect, it } from 'vitest';
import { frameDrawing, pngCopy, pngCopySize, PNG_FAILED_WARNING, PNG_UNAVAILABLE_WARNING, svgSize } from './frame';
import { makeSvgSafe } from './svg_sanitize';
import { makePng } from './test_fixtures';

const PNG_DATA = 'data:image/png;base64,iVBORw0KGgo=';

describe('making an SVG safe', () => {
  const hostile = `<?xml version="1.0"?>
<?xml-stylesheet href="http://evil.example/x.css"?>
<!DOCTYPE svg [<!ENTITY xxe SYSTEM "file:///etc/passwd">]>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="alert(1)" viewBox="0 0 10 10">
<script>alert(2)</script><svg:script xmlns:svg="http://www.w3.org/2000/svg">alert(3)</svg:script>
<foreignObject><iframe src="https://evil.example"></iframe><div>html</div></foreignObject>
<set attributeName="href" to="javascript:alert(4)"/><animate attributeName="x" values="1"/>
<a xlink:href="javascript:alert(5)" href="https://evil.example"><text>link</text></a>
<image href="https://evil.example/track.png"/><image xlink:href="${PNG_DATA}"/><image href="data:image/svg+xml;base64,PHN2Zz4="/>
<use href="#shape"/><rect fill="url(https://evil.example/p)" stroke="url(#grad)" style="fill:url(http://x)"/>
<rect style="fill:red" onclick="x()" ONMOUSEOVER="y()" data-x="&#106;avascript:alert(6)"/>
<rect filter="url( 'https://evil.example/f' )"/>
<style>@import url(https://evil.example/a.css); .a{background:url(https://evil.example/b)} .b{fill:url(#ok)} .c{behavior:url(x.htc);width:expression(alert(7))} .d{content:"\\6a avascript:"}</style>
<style><![CDATA[ .e > .f { fill: #000 } ]]></style>
</svg>`;
  const safe = makeSvgSafe(hostile);

  it.each([
    'xml-stylesheet', 'DOCTYPE', 'ENTITY', '<script', 'svg:script', 'alert(2)', 'alert(3)', 'foreignObject', 'iframe', '<set', '<animate', 'javascript',
    'evil.example', 'onload', 'onclick', 'ONMOUSEOVER', 'image/svg+xml', '@import', 'expression(', 'behavior:', '\\',
  ])('leaves no %j', (needle) => expect(safe).not.toContain(needle));

  it('keeps what is harmless', () => {
    expect(safe).toContain('<g><text>link</text></g>');
    expect(safe).toContain(`xlink:href="${PNG_DATA}"`);
    expect(safe).toContain('<use href="#shape"/>');
    expect(safe).toContain('stroke="url(#grad)"');
    expect(safe).toContain('style="fill:red"');
    expect(safe).toContain('.b{fill:url(#ok)}');
    expect(safe).toContain('.e &gt; .f { fill: #000 }');
    expect(safe).toContain('xmlns:xlink="http://www.w3.org/1999/xlink"');
  });

  it('removes nested and unclosed dangerous elements entirely', () => {
    expect(makeSvgSafe('<svg><script><script></script>alert(1)</script><g/></svg>')).toBe('<svg>alert(1)<g/></svg>');
    expect(makeSvgSafe('<svg><g/><script>alert(1)<rect/></svg>')).toBe('<svg><g/>');
  });
});

describe('framing a drawing', () => {
  it('reads the size from the viewBox, then width and height, else 800 × 600', () => {
    expect(svgSize('<svg viewBox="-8 -8 300 200" width="100%">')).toMatchObject({ width: 300, height: 200 });
    expect(svgSize('<svg width="320px" height="90">')).toMatchObject({ width: 320, height: 90 });
    expect(svgSize('<svg width="100%">')).toMatchObject({ width: 800, height: 600 });
  });

  it('places the drawing under the title with the footer lines at the bottom', () => {
    const framed = frameDrawing('<?xml version="1.0"?><svg viewBox="0 0 200 100" width="100%" style="max-width:200px" x="9"><g/></svg>', 'Pump & seal <flow>', ['Line one', 'AI-assisted draft — review before use'], 'Calibri, sans-serif');
    // 480 least width + 48; 100 + 56 + 12 + 2 × 16 + 24 high.
    expect(framed).toMatch(/^<svg [^>]*width="528" height="224" viewBox="0 0 528 224"/);
    expect(framed).toContain('<svg x="164" y="56" width="200" height="100" viewBox="0 0 200 100" preserveAspectRatio="xMidYMid meet"');
    expect(framed).not.toContain('max-width');
    expect(framed).not.toContain('<?xml');
    expect(framed).toContain('>Pump &amp; seal &lt;flow&gt;</text>');
    expect(framed).toContain('y="194" text-anchor="middle"');
    expect(framed).toContain('y="210" text-anchor="middle"');
  });

  it('shortens every footer line but the last to what fits at 11 pixels', () => {
    const framed = frameDrawing('<svg viewBox="0 0 100 100"></svg>', 'T', ['F'.repeat(100), 'N'.repeat(100)], 'Arial');
    expect(framed).toContain('>' + 'F'.repeat(Math.floor(480 / 6.05) - 1) + '…</text>');
    expect(framed).toContain('>' + 'N'.repeat(100) + '</text>');
  });

  it('scales a huge drawing to 4 000 and shortens a long title with an ellipsis', () => {
    const framed = frameDrawing('<svg viewBox="0 0 8000 2000"></svg>', 'T'.repeat(500), [], 'Arial');
    expect(framed).toContain('width="4000" height="1000"');
    const maxChars = Math.floor(4000 / 11);
    expect(framed).toContain('>' + 'T'.repeat(maxChars - 1) + '…</text>');
  });
});

describe('PNG copy', () => {
  it('asks for twice the size, at most 4 096 on the longer side', () => {
    expect(pngCopySize({ width: 960, height: 540 })).toEqual({ width: 1920, height: 1080 });
    expect(pngCopySize({ width: 4048, height: 100 })).toEqual({ width: 4096, height: 101 });
  });

  it('names the copy like the picture and reports failures', async () => {
    const svg = '<svg viewBox="0 0 10 5"></svg>';
    const asked: number[][] = [];
    const ok = await pngCopy(svg, 'Flow 05-01-2026.svg', async (_s, w, h) => (asked.push([w, h]), makePng(w, h)));
    expect(ok.file?.fileName).toBe('Flow 05-01-2026.png');
    expect(asked).toEqual([[20, 10]]);
    expect((await pngCopy(svg, 'a.svg', async () => { throw new Error('x'); })).warning).toBe(PNG_FAILED_WARNING);
    expect((await pngCopy(svg, 'a.svg', async () => new Uint8Array([1, 2]))).warning).toBe(PNG_FAILED_WARNING);
    expect((await pngCopy(svg, 'a.svg', null)).warning).toBe(PNG_UNAVAILABLE_WARNING);
  });
});
