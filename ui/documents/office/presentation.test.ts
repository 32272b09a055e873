// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import JSZip from 'jszip';
import PptxGenJS from 'pptxgenjs';
import { readPresentation, resolveTarget, slidesWarning } from './presentation';

const ns = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const rel = (id: string, target: string, type = 'slide', external = false) =>
  `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/${type}" Target="${target}"${external ? ' TargetMode="External"' : ''}/>`;
const rels = (...items: string[]) => `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${items.join('')}</Relationships>`;
const para = (...runs: string[]) => `<a:p>${runs.map((r) => (r === '\n' ? '<a:br/>' : `<a:r><a:t>${r}</a:t></a:r>`)).join('')}</a:p>`;
const shape = (type: string | null, ...paragraphs: string[]) =>
  `<p:sp><p:nvSpPr><p:cNvPr id="1" name="s"/><p:cNvSpPr/><p:nvPr>${type === null ? '' : type === 'body' ? '<p:ph idx="1"/>' : `<p:ph type="${type}"/>`}</p:nvPr></p:nvSpPr><p:txBody>${paragraphs.join('')}</p:txBody></p:sp>`;
const table = (...rows: string[][]) =>
  `<p:graphicFrame><a:graphic><a:graphicData><a:tbl>${rows.map((r) => `<a:tr>${r.map((c) => `<a:tc><a:txBody>${para(c)}</a:txBody></a:tc>`).join('')}</a:tr>`).join('')}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>`;
const slide = (...shapes: string[]) => `<p:sld ${ns}><p:cSld><p:spTree>${shapes.join('')}</p:spTree></p:cSld></p:sld>`;

async function deck(files: Record<string, string>): Promise<Uint8Array> {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<Types/>');
  for (const [name, text] of Object.entries(files)) zip.file(name, text);
  zip.file('ppt/media/image1.png', new Uint8Array(1_000));
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}

describe('reading a presentation', () => {
  it('follows the slide list, reads titles, bullets, tables and notes', async () => {
    const bytes = await deck({
      'ppt/presentation.xml': `<p:presentation ${ns}><p:sldIdLst><p:sldId id="256" r:id="rId7"/><p:sldId id="257" r:id="rId2"/><p:sldId id="258" r:id="rId9"/></p:sldIdLst></p:presentation>`,
      'ppt/_rels/presentation.xml.rels': rels(rel('rId2', 'slides/slide1.xml'), rel('rId7', '/ppt/slides/slide2.xml'), rel('rId9', 'https://example.com/x.xml', 'slide', true)),
      'ppt/slides/slide1.xml': slide(
        shape('sldNum', para('7')),
        shape(null, para('Only', '\n', 'box')),
        shape('body', para('  first   point '), para(''), para('second')),
        table(['Lot', 'Result'], ['', ''], ['A1', 'Pass']),
      ),
      'ppt/slides/_rels/slide1.xml.rels': rels(rel('rId1', '../notesSlides/notesSlide1.xml', 'notesSlide')),
      'ppt/notesSlides/notesSlide1.xml': `<p:notes ${ns}><p:cSld><p:spTree>${shape('sldImg')}${shape('body', para('Say this'), para('then that'))}${shape('sldNum', para('1'))}</p:spTree></p:cSld></p:notes>`,
      'ppt/slides/slide2.xml': slide(shape('ftr', para('Confidential')), shape('ctrTitle', para('Quarterly'), para('review')), shape('body', para('one'))),
    });
    const { slides, warnings, totalSlides } = await readPresentation(bytes);
    expect(totalSlides).toBe(2);
    expect(warnings).toEqual([]);
    expect(slides).toEqual([
      { number: 1, title: 'Quarterly review', bullets: ['one'], notes: '' },
      { number: 2, title: 'Only box', bullets: ['first point', 'second', 'Lot | Result', 'A1 | Pass'], notes: 'Say this\nthen that' },
    ]);
  });

  it('falls back to the slide parts in numeric order and treats broken slides as empty', async () => {
    const bytes = await deck({
      'ppt/slides/slide10.xml': slide(shape(null, para('ten'), para('more'))),
      'ppt/slides/slide2.xml': '<p:sld><unclosed>',
      'ppt/slides/slide1.xml': slide(shape('title', para('one'))),
    });
    const { slides } = await readPresentation(bytes);
    expect(slides).toEqual([
      { number: 1, title: 'one', bullets: [], notes: '' },
      { number: 2, title: '', bullets: [], notes: '' },
      { number: 3, title: '', bullets: ['ten', 'more'], notes: '' },
    ]);
  });

  it('reads only up to the slide limit and warns', async () => {
    const files: Record<string, string> = {};
    for (let i = 1; i <= 5; i++) files[`ppt/slides/slide${i}.xml`] = slide(shape('title', para(`S${i}`)));
    const result = await readPresentation(await deck(files), 3);
    expect(result.slides.map((s) => s.title)).toEqual(['S1', 'S2', 'S3']);
    expect(result.totalSlides).toBe(5);
    expect(result.warnings).toEqual([slidesWarning]);
  });

  it('reads a deck written by a presentation library', async () => {
    const pres = new PptxGenJS();
    const s = pres.addSlide();
    s.addText('Stability data', { x: 0.5, y: 0.3, w: 9, h: 1 });
    s.addText([{ text: 'Batch 1 passed', options: { breakLine: true } }, { text: 'Batch 2 pending' }], { x: 0.5, y: 1.5, w: 9, h: 2 });
    s.addTable([[{ text: 'Month' }, { text: 'Assay' }], [{ text: '3' }, { text: '99.1%' }]], { x: 0.5, y: 4 });
    s.addNotes('Mention the excursion.');
    const bytes = (await pres.write({ outputType: 'uint8array' })) as Uint8Array;
    const { slides } = await readPresentation(bytes);
    expect(slides).toEqual([
      { number: 1, title: 'Stability data', bullets: ['Batch 1 passed', 'Batch 2 pending', 'Month | Assay', '3 | 99.1%'], notes: 'Mention the excursion.' },
    ]);
  });

  it.each([
    ['ppt/presentation.xml', 'slides/slide1.xml', 'ppt/slides/slide1.xml'],
    ['ppt/slides/slide1.xml', '../notesSlides/n.xml', 'ppt/notesSlides/n.xml'],
    ['ppt/slides/slide1.xml', '/ppt/x.xml', 'ppt/x.xml'],
    ['ppt/a.xml', '../../../x.xml', null],
  ])('resolves %s → %s', (from, target, expected) => {
    expect(resolveTarget(from, target)).toBe(expected);
  });
});
