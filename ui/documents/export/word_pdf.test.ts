import JSZip from 'jszip';
import { describe, expect, it } from 'vitest';
import { normaliseContext } from './context';
import { markdownToBlocks } from './markdown_blocks';
import { createRequire } from 'node:module';
import { buildPdf, configurePdfEngine, fontSegments, listTree, loadPdfEngine, pdfDocument, type PdfMakeModule } from './pdf';
import { buildWord } from './word';
import { context, MADE_AT, makePng } from './test_fixtures';

const ctxOf = (overrides = {}) => normaliseContext(context(overrides), MADE_AT).context;

const MARKDOWN = [
  '## Steps',
  '1. Isolate',
  '2. Drain',
  '',
  'Between the lists.',
  '',
  '1. Inspect',
  '  1. impeller',
  '  2. wear ring',
  '2. Reassemble',
  '',
  '| Part | Qty |',
  '|---|---|',
  '| Seal | 2 |',
  '',
  '```',
  '    indented code',
  '```',
].join('\n');

async function partsOf(bytes: Uint8Array) {
  const zip = await JSZip.loadAsync(bytes);
  const read = (name: string) => zip.file(name)!.async('string');
  return { zip, read };
}

describe('Word document', () => {
  it('restarts numbering for every list and nests levels', async () => {
    const { read } = await partsOf(await buildWord('Pump plan', markdownToBlocks(MARKDOWN), ctxOf()));
    const doc = await read('word/document.xml');
    const numbering = await read('word/numbering.xml');
    const numIds = [...doc.matchAll(/<w:ilvl w:val="(\d)"\/><w:numId w:val="(\d+)"\/>/g)].map((m) => [Number(m[1]), m[2]]);
    expect(numIds.map(([level]) => level)).toEqual([0, 0, 0, 1, 1, 0]);
    const firstList = new Set(numIds.slice(0, 2).map(([, id]) => id));
    const secondList = new Set(numIds.slice(2).map(([, id]) => id));
    expect(firstList.size).toBe(1);
    expect(secondList.size).toBe(1);
    expect([...firstList][0]).not.toBe([...secondList][0]);
    // Every list instance begins again at 1.
    expect(numbering).toMatch(/<w:lvlText w:val="%2\."\/>/);
    expect(numbering).toContain('<w:numFmt w:val="lowerLetter"/>');
    expect(numbering).toContain('<w:lvlText w:val="◦"/>');
  });

  it('writes the title style, a repeated header row, code lines and the properties', async () => {
    const { read } = await partsOf(await buildWord('Pump plan', markdownToBlocks(MARKDOWN), ctxOf({ font: 'Cambria' })));
    const doc = await read('word/document.xml');
    expect(doc).toMatch(/<w:pStyle w:val="Title"\/>.*Pump plan/s);
    expect(doc).toContain('<w:tblHeader/>');
    expect(doc).toContain('E0F2FE');
    expect(doc).toMatch(/<w:t xml:space="preserve">    indented code<\/w:t>/);
    const styles = await read('word/styles.xml');
    expect(styles).toContain('w:ascii="Cambria"');
    const core = await read('docProps/core.xml');
    for (const text of ['<dc:creator>Asha Rao</dc:creator>', '<cp:lastModifiedBy>Corvane</cp:lastModifiedBy>', '<dc:subject>Engineering</dc:subject>', 'AI-assisted draft — review before use']) {
      expect(core).toContain(text);
    }
  });

  it('puts only the company and domain in the header without a logo, and the logo with its name with one', async () => {
    const plain = await partsOf(await buildWord('T', [], ctxOf()));
    const headerName = Object.keys(plain.zip.files).find((n) => /word\/header\d*\.xml$/.test(n))!;
    const header = await plain.read(headerName);
    expect(header).not.toContain('<w:drawing>');
    expect(header).toContain('Meridian Pharma Ltd');
    expect(header).toContain(' • Engineering');
    const footerName = Object.keys(plain.zip.files).find((n) => /word\/footer\d*\.xml$/.test(n))!;
    const footer = await plain.read(footerName);
    expect(footer).toContain('Asha Rao • 05-01-2026 • AI-assisted draft — review before use');
    expect(footer).toMatch(/PAGE.*NUMPAGES/s);

    const withLogo = await partsOf(await buildWord('T', [], ctxOf({ logoPng: makePng(240, 64) })));
    const logoHeader = await withLogo.read(Object.keys(withLogo.zip.files).find((n) => /word\/header\d*\.xml$/.test(n))!);
    expect(logoHeader).toContain('<w:drawing>');
    expect(logoHeader).toMatch(/name="Company logo" descr="Meridian Pharma Ltd" title="Logo"/);
    expect(logoHeader).toContain('cx="1143000" cy="304800"'); // 120 × 32 pixels
  });
});

describe('PDF document', () => {
  it('nests list levels 0, 1, 1, 0 under the first item', () => {
    expect(listTree([{ text: 'a', level: 0 }, { text: 'b', level: 1 }, { text: 'c', level: 1 }, { text: 'd', level: 0 }])).toEqual([
      { text: 'a', children: [{ text: 'b', children: [] }, { text: 'c', children: [] }] },
      { text: 'd', children: [] },
    ]);
    expect(listTree([{ text: 'deep first', level: 2 }, { text: 'x', level: 0 }]).map((n) => n.text)).toEqual(['deep first', 'x']);
  });

  it('sets characters outside Windows-1252 in Roboto and keeps the rest in the standard font', () => {
    expect(fontSegments('Pump “Ω” αντλία — €5', 'Times')).toEqual([
      { text: 'Pump “' },
      { text: 'Ω', font: 'Roboto' },
      { text: '” ' },
      { text: 'αντλία', font: 'Roboto' },
      { text: ' — €5' },
    ]);
    expect(fontSegments('αντλία', 'Roboto')).toEqual([{ text: 'αντλία' }]);
  });

  it('lays out tables by column count and numbers nested ordered items with letters', () => {
    const doc = pdfDocument('T', markdownToBlocks('| a | b | c | d | e | f | g | h |\n|-|-|-|-|-|-|-|-|\n\n1. x\n  1. y'), ctxOf({ font: 'Times New Roman' }));
    const json = JSON.stringify(doc.content);
    expect(doc.defaultStyle).toMatchObject({ font: 'Times', fontSize: 10.5, lineHeight: 1.2 });
    expect(json).toContain('"fontSize":8,');
    expect(json).toContain('"type":"lower-alpha"');
    expect(pdfDocument('T', markdownToBlocks('| a | b |\n|-|-|'), ctxOf()).content).toEqual(expect.arrayContaining([expect.objectContaining({ fontSize: 9.5 })]));
  });

  it('embeds Roboto for Calibri and uses the standard fonts otherwise', async () => {
    const text = (bytes: Uint8Array) => Buffer.from(bytes).toString('latin1');
    const calibri = text(await buildPdf('Pump plan', markdownToBlocks('Plain text'), ctxOf()));
    expect(calibri).toMatch(/\/BaseFont \/[A-Z]{6}\+Roboto-Regular/);
    expect(calibri).not.toContain('/BaseFont /Times-Roman');
    const times = text(await buildPdf('Pump plan', markdownToBlocks('Greek αντλία here'), ctxOf({ font: 'Times New Roman' })));
    expect(times).toContain('/BaseFont /Times-Roman');
    expect(times).toMatch(/\/BaseFont \/[A-Z]{6}\+Roboto-Regular/);
  });

  it('refuses every URL and every file other than its own fonts', async () => {
    const engine = await loadPdfEngine();
    const attempt = (image: string) => engine.createPdf({ content: [{ image }] }).getBuffer();
    await expect(attempt('https://evil.example/logo.png')).rejects.toThrow(/denied/);
    await expect(attempt('/etc/hostname')).rejects.toThrow(/denied/);
    const fetched = { images: { logo: { url: 'https://evil.example/logo.png' } }, content: [{ image: 'logo' }] };
    await expect(engine.createPdf(fetched).getBuffer()).rejects.toThrow(/denied/);
  });

  it('works the same with the web view build of the layout library', async () => {
    const require = createRequire(import.meta.url);
    const engine = configurePdfEngine(
      require('pdfmake/build/pdfmake.js') as PdfMakeModule,
      require('pdfmake/build/vfs_fonts.js') as Record<string, string>,
      ['Times', 'Helvetica', 'Courier'].map((f) => require(`pdfmake/build/standard-fonts/${f}.js`) as object),
    );
    const bytes = await buildPdf('Pump plan', markdownToBlocks('Greek αντλία here'), ctxOf({ font: 'Times New Roman' }), engine);
    const text = Buffer.from(bytes).toString('latin1');
    expect(text.startsWith('%PDF-')).toBe(true);
    expect(text).toContain('/BaseFont /Times-Roman');
    expect(text).toMatch(/\/BaseFont \/[A-Z]{6}\+Roboto-Regular/);
    await expect(engine.createPdf({ content: [{ image: 'https://evil.example/logo.png' }] }).getBuffer()).rejects.toThrow();
    const fetched = { images: { logo: { url: 'https://evil.example/logo.png' } }, content: [{ image: 'logo' }] };
    await expect(engine.createPdf(fetched).getBuffer()).rejects.toThrow(/denied/);
  });
});
