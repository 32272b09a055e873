// @vitest-environment jsdom
import { render } from 'preact';
import { act } from 'preact/test-utils';
import {
  CommentRangeEnd, CommentRangeStart, CommentReference, DeletedTextRun, Document as WordDocument, ExternalHyperlink, Footer, FootnoteReferenceRun, Header,
  ImageRun, Packer,
  Paragraph, TextRun,
} from 'docx';
import JSZip from 'jszip';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { wordFramePolicy } from './sanitize';
import { WordView, wordFailureText, wordPreparingText } from './WordView';

// jsdom has no object URLs; these record what the view makes and frees.
let created: string[] = [];
let revoked: string[] = [];
beforeEach(() => {
  created = [];
  revoked = [];
  let n = 0;
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:corvane://localhost/picture-${++n}`;
    created.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});

let container: HTMLElement;
afterEach(() => {
  act(() => render(null, container));
  container.remove();
});

function mount(node: preact.ComponentChild): void {
  container = document.createElement('div');
  document.body.append(container);
  act(() => render(node, container));
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 500; i++) {
    if (check()) return;
    await act(async () => await new Promise((r) => setTimeout(r, 10)));
  }
  throw new Error(`timed out waiting for ${what}; the view shows: ${container.textContent}`);
}

const frame = (): HTMLIFrameElement => container.querySelector('iframe')!;
const frameDoc = (): Document => frame().contentDocument!;
const pagesText = (): string => frameDoc().body.textContent ?? '';
const status = (): string => container.querySelector('[role="status"], [role="alert"]')?.textContent ?? '';

// A 1 × 1 PNG.
const png = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='), (c) =>
  c.charCodeAt(0),
);

async function wordFile(body: string, extra: { link?: boolean; picture?: boolean } = {}): Promise<Uint8Array> {
  const children = [
    new Paragraph({ children: [new TextRun(body), new FootnoteReferenceRun(1)] }),
    new Paragraph({ children: [new TextRun('Kept text '), new DeletedTextRun({ text: 'Removed in review', id: 1, author: 'QA', date: '2026-01-01T00:00:00Z' })] }),
    new Paragraph({
      children: [new CommentRangeStart(0), new TextRun('Commented text'), new CommentRangeEnd(0), new TextRun({ children: [new CommentReference(0)] })],
    }),
  ];
  if (extra.link) {
    children.push(new Paragraph({ children: [new ExternalHyperlink({ link: 'https://evil.example/phish', children: [new TextRun('Open the portal')] })] }));
  }
  if (extra.picture) {
    children.push(new Paragraph({ children: [new ImageRun({ type: 'png', data: png, transformation: { width: 20, height: 20 } })] }));
  }
  const doc = new WordDocument({
    comments: { children: [{ id: 0, author: 'Reviewer', date: new Date(0), children: [new Paragraph('Reviewer remark')] }] },
    footnotes: { 1: { children: [new Paragraph('Footnote about the assay')] } },
    sections: [
      {
        headers: { default: new Header({ children: [new Paragraph('Confidential header')] }) },
        footers: { default: new Footer({ children: [new Paragraph('Page footer text')] }) },
        children,
      },
    ],
  });
  return new Uint8Array(await Packer.toBuffer(doc));
}

/** A hand-written package with what a hostile file could carry: VML shapes, link targets, an alternative chunk. */
async function craftedWordFile(): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file(
    '[Content_Types].xml',
    '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
      '<Default Extension="xml" ContentType="application/xml"/><Default Extension="htm" ContentType="text/html"/>' +
      '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
  );
  zip.file(
    '_rels/.rels',
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>',
  );
  zip.file(
    'word/_rels/document.xml.rels',
    '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
      '<Relationship Id="rLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:alert(1)" TargetMode="External"/>' +
      '<Relationship Id="rWeb" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://evil.example/phish" TargetMode="External"/>' +
      '<Relationship Id="rImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="https://evil.example/i.png" TargetMode="External"/>' +
      '<Relationship Id="rAlt" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/aFChunk" Target="chunk.htm"/>' +
      '</Relationships>',
  );
  zip.file('word/chunk.htm', '<html><body><script>parent.alert(1)</script><img src="https://evil.example/c.png">Chunk text</body></html>');
  zip.file(
    'word/document.xml',
    '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' +
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:v="urn:schemas-microsoft-com:vml"><w:body>' +
      '<w:p><w:r><w:t>Crafted file</w:t></w:r></w:p>' +
      '<w:p><w:hyperlink r:id="rLink"><w:r><w:t>Script link</w:t></w:r></w:hyperlink><w:hyperlink r:id="rWeb" w:anchor="x"><w:r><w:t>Web link</w:t></w:r></w:hyperlink></w:p>' +
      '<w:p><w:r><w:pict><v:rect style="width:10pt;height:10pt;background:url(https://evil.example/s.png)" fillcolor="url(https://evil.example/f.svg#g)">' +
      '<v:stroke color="url(https://evil.example/k.svg#s)"/></v:rect></w:pict></w:r></w:p>' +
      '<w:p><w:r><w:pict><v:shape style="width:10pt;height:10pt"><v:imagedata r:id="rImg"/></v:shape></w:pict></w:r></w:p>' +
      '<w:altChunk r:id="rAlt"/>' +
      '<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>',
  );
  return zip.generateAsync({ type: 'uint8array' });
}

describe('the Word view', () => {
  it('leaves nothing of a crafted file that could load, run or lead anywhere', async () => {
    mount(<WordView bytes={await craftedWordFile()} copyAllowed />);
    // The renderer sizes VML shapes by their box, which jsdom does not measure.
    const view = frame().contentWindow as unknown as typeof globalThis;
    Object.assign(view.SVGElement.prototype, { getBBox: () => ({ x: 0, y: 0, width: 10, height: 10 }) });
    await until(() => pagesText().includes('Crafted file'), 'the drawing');
    const html = frameDoc().documentElement.outerHTML;
    expect(html).not.toContain('evil.example');
    expect(html).not.toContain('javascript');
    expect(pagesText()).not.toContain('Chunk text');
    expect(frameDoc().querySelectorAll('iframe, script')).toHaveLength(0);
    expect([...frameDoc().querySelectorAll('a')].map((a) => [a.textContent, a.hasAttribute('href')])).toEqual([
      ['Script link', false],
      ['Web link', false],
    ]);
    // The shape itself is still drawn, without what pointed outside.
    expect(frameDoc().querySelector('rect')).not.toBeNull();
  });

  it('draws the pages into a sandboxed frame that carries the policy before anything is drawn', async () => {
    mount(<WordView bytes={await wordFile('Stability protocol', { link: true, picture: true })} copyAllowed />);
    expect(status()).toBe(wordPreparingText);
    const iframe = frame();
    expect(iframe.getAttribute('sandbox')).toBe('allow-same-origin');
    expect(iframe.getAttribute('referrerpolicy')).toBe('no-referrer');
    const head = frameDoc().head;
    const meta = head.firstElementChild!;
    expect(meta.localName).toBe('meta');
    expect(meta.getAttribute('http-equiv')).toBe('Content-Security-Policy');
    expect(meta.getAttribute('content')).toBe(wordFramePolicy);

    await until(() => pagesText().includes('Stability protocol'), 'the drawing');
    expect(status()).toBe('');
    const text = pagesText();
    expect(text).toContain('Confidential header');
    expect(text).toContain('Page footer text');
    expect(text).toContain('Footnote about the assay');
    expect(text).toContain('Kept text');
    expect(text).not.toContain('Removed in review');
    expect(text).not.toContain('Reviewer remark');
    expect(frameDoc().querySelector('section.docx')).not.toBeNull();
    // The policy element is still the first thing in the head, and the only meta element.
    expect(frameDoc().head.firstElementChild).toBe(meta);
    expect(frameDoc().querySelectorAll('meta')).toHaveLength(1);

    const link = [...frameDoc().querySelectorAll('a')].find((a) => a.textContent === 'Open the portal')!;
    expect(link).toBeTruthy();
    expect(link.hasAttribute('href')).toBe(false);
    expect(frameDoc().documentElement.outerHTML).not.toContain('evil.example');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);

    const picture = frameDoc().querySelector('img')!;
    expect(picture.getAttribute('src')).toBe(created[0]);
    expect(picture.getAttribute('draggable')).toBe('false');
  });

  it('frees its pictures and empties the frame when it goes', async () => {
    mount(<WordView bytes={await wordFile('Batch record', { picture: true })} copyAllowed />);
    await until(() => pagesText().includes('Batch record'), 'the drawing');
    const doc = frameDoc();
    expect(created).toHaveLength(1);
    act(() => render(null, container));
    expect(revoked).toEqual(created);
    expect(doc.body.childNodes).toHaveLength(0);
  });

  it('shows only the newest document when documents change while drawing, freeing the others', async () => {
    const [first, second, third] = await Promise.all([
      wordFile('First version', { picture: true }),
      wordFile('Second version', { picture: true }),
      wordFile('Third version', { picture: true }),
    ]);
    mount(<WordView bytes={first} copyAllowed />);
    act(() => render(<WordView bytes={second} copyAllowed />, container));
    act(() => render(<WordView bytes={third} copyAllowed />, container));
    await until(() => pagesText().includes('Third version'), 'the third drawing');
    const text = pagesText();
    expect(text).not.toContain('First version');
    expect(text).not.toContain('Second version');
    expect(frameDoc().querySelectorAll('.word-pages')).toHaveLength(1);
    // Every picture but the one shown was freed.
    const shown = frameDoc().querySelector('img')!.getAttribute('src');
    expect(created.filter((u) => !revoked.includes(u))).toEqual([shown]);
  });

  it.each([
    ['after drawing', true],
    ['while drawing', false],
  ])('draws again, with its policy, when the frame is moved %s and gets a new document', async (_when, waitFirst) => {
    mount(<WordView bytes={await wordFile('Moved report')} copyAllowed={false} />);
    if (waitFirst) await until(() => pagesText().includes('Moved report'), 'the drawing');
    // The frame is readied when its drawing starts.
    else await until(() => frameDoc().querySelector('meta') !== null, 'the drawing to start');
    expect(pagesText().includes('Moved report')).toBe(waitFirst);
    const before = frameDoc();
    const iframe = frame();
    iframe.parentElement!.append(iframe);
    await until(() => frameDoc() !== before && pagesText().includes('Moved report'), 'the drawing in the new document');
    expect(frameDoc().head.firstElementChild!.getAttribute('content')).toBe(wordFramePolicy);
    expect(frameDoc().documentElement.classList.contains('word-no-copy')).toBe(true);
    expect(frameDoc().querySelectorAll('.word-pages')).toHaveLength(1);
    expect(status()).toBe('');
  });

  it('zooms the pages to the frame width less 32 pixels, and again when the frame is resized', async () => {
    mount(<WordView bytes={await wordFile('Zoomed report')} copyAllowed />);
    const doc = frameDoc();
    let frameWidth = 600;
    Object.defineProperty(doc.documentElement, 'clientWidth', { configurable: true, get: () => frameWidth });
    // Pages are 816 pixels wide (8.5 inches) before zooming.
    const view = frame().contentWindow as unknown as typeof globalThis;
    Object.defineProperty(view.HTMLElement.prototype, 'offsetWidth', {
      configurable: true,
      get(this: HTMLElement) {
        return this.localName === 'section' && this.style.getPropertyValue('zoom') === '' ? 816 : 0;
      },
    });
    await until(() => pagesText().includes('Zoomed report'), 'the drawing');
    const page = doc.querySelector<HTMLElement>('section.docx')!;
    expect(Number(page.style.getPropertyValue('zoom'))).toBeCloseTo((600 - 32) / 816, 10);
    frameWidth = 1200;
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(Number(page.style.getPropertyValue('zoom'))).toBeCloseTo((1200 - 32) / 816, 10);
  });

  it('explains that the file can still be downloaded when it cannot be drawn', async () => {
    mount(<WordView bytes={new TextEncoder().encode('not a Word document')} copyAllowed />);
    await until(() => status() === wordFailureText, 'the failure');
    expect(container.querySelector('[role="alert"]')?.textContent).toBe(wordFailureText);
    expect(frame().hidden).toBe(true);
  });

  it('replaces a failure with the next document that draws', async () => {
    mount(<WordView bytes={new Uint8Array([0x50, 0x4b, 3, 4, 0, 0])} copyAllowed />);
    await until(() => status() === wordFailureText, 'the failure');
    const recovered = await wordFile('Recovered');
    act(() => render(<WordView bytes={recovered} copyAllowed />, container));
    await until(() => pagesText().includes('Recovered'), 'the drawing');
    expect(status()).toBe('');
    expect(frame().hidden).toBe(false);
  });

  it('blocks selection, copying and cutting in the frame while copying is not allowed, and dragging always', async () => {
    const bytes = await wordFile('Confidential assay');
    mount(<WordView bytes={bytes} copyAllowed={false} />);
    await until(() => pagesText().includes('Confidential assay'), 'the drawing');
    const doc = frameDoc();
    const target = doc.querySelector('section.docx')!;
    const fire = (type: string): boolean => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(doc.documentElement.classList.contains('word-no-copy')).toBe(true);
    expect([fire('copy'), fire('cut'), fire('selectstart'), fire('dragstart')]).toEqual([true, true, true, true]);

    act(() => render(<WordView bytes={bytes} copyAllowed />, container));
    expect(doc.documentElement.classList.contains('word-no-copy')).toBe(false);
    expect([fire('copy'), fire('cut'), fire('selectstart'), fire('dragstart')]).toEqual([false, false, false, true]);
  });
});
