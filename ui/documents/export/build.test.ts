import JSZip from 'jszip';
import { describe, expect, it } from 'vitest';
import { buildExport, buildFailedWarning, downloadsOf, INVALID_WARNING, LONG_ANSWER_WARNING } from './build';
import { LOGO_WARNING } from './context';
import { cleanMermaidSource, mermaidConfig, type MermaidRenderer } from './diagram';
import { PNG_UNAVAILABLE_WARNING } from './frame';
import { context, MADE_AT, makePng } from './test_fixtures';

const now = () => MADE_AT;

async function wordText(bytes: Uint8Array): Promise<string> {
  const zip = await JSZip.loadAsync(bytes);
  return zip.file('word/document.xml')!.async('string');
}

const ANSWER = '# Budget 2025\n\nThe plan costs **₹4.2 lakh**.\n\n```corvane-export\n{"type":"docx","title":"hidden-export-text"}\n```\n';

describe('build: the Word fallback', () => {
  it('builds the answer as Word when there is no description, titled by its first heading', async () => {
    const result = await buildExport(null, context({ answerText: ANSWER }), { now });
    expect(result).toMatchObject({ type: 'docx', title: 'Budget 2025', fellBackToWord: true, fallbackReason: 'missing', warnings: [] });
    expect(result.file).toMatchObject({ fileName: 'Budget 2025 05-01-2026.docx', filterName: 'Word document' });
    const xml = await wordText(result.file.bytes);
    expect(xml.match(/Budget 2025/g)).toHaveLength(1);
    expect(xml).not.toContain('hidden-export-text');
    expect(xml).not.toContain('corvane-export');
    expect(downloadsOf(result).map((d) => d.label)).toEqual(['Download']);
  });

  it.each([
    ['an unknown type', { type: 'odt', title: 'X', odt: {} }],
    ['malformed JSON text', '{"type":"docx",'],
    ['a missing section', { type: 'pptx', title: 'Deck' }],
    ['a title over 200 characters', { type: 'email', title: 'x'.repeat(201), email: { subject: 's', body: 'b' } }],
    ['a sheet name with a colon', { type: 'xlsx', title: 'W', xlsx: { sheets: [{ name: 'a:b', rows: [] }] } }],
    ['a chart series of the wrong length', { type: 'chart', title: 'C', chart: { kind: 'bar', labels: ['a', 'b'], series: [{ values: [1] }] } }],
    ['a formula without "="', { type: 'xlsx', title: 'W', xlsx: { sheets: [{ name: 'S', rows: [], formulas: [{ cell: 'A1', formula: 'SUM(1)' }] }] } }],
    ['more than 10 000 000 characters of text', '"' + 'x'.repeat(10_000_001) + '"'],
    ['a number', 42],
  ])('falls back with the invalid warning for %s', async (_name, description) => {
    const result = await buildExport(description, context({ answerText: 'Answer text.', title: 'Given title' }), { now });
    expect(result).toMatchObject({ type: 'docx', title: 'Given title', fallbackReason: 'invalid', warnings: [INVALID_WARNING] });
  });

  it('cuts a very long answer and lists the warnings in order', async () => {
    const logo = new Uint8Array(3 * 1024 * 1024);
    const result = await buildExport('not json', context({ answerText: 'word '.repeat(250_000) + 'TAILMARK', logoPng: logo }), { now });
    expect(result.warnings).toEqual([LOGO_WARNING, LONG_ANSWER_WARNING, INVALID_WARNING]);
    expect(result.title).toBe('Corvane answer');
    expect(await wordText(result.file.bytes)).not.toContain('TAILMARK');
  });

  it('says when the answer was empty', async () => {
    const result = await buildExport(undefined, context({ answerText: '  \n' }), { now });
    expect(await wordText(result.file.bytes)).toContain('The answer was empty.');
  });

  it('falls back with the build-failed warning and keeps the title when a builder fails', async () => {
    const failingPdf = { createPdf: () => ({ getBuffer: () => Promise.reject(new Error('layout failed')) }) };
    const result = await buildExport(
      { type: 'pdf', title: 'Seal check', docx: { sections: [{ paragraphs: ['x'] }] } },
      context({ answerText: '# Other heading\n\nBody.' }),
      { now, pdfEngine: failingPdf },
    );
    expect(result).toMatchObject({ type: 'docx', title: 'Seal check', fallbackReason: 'build-failed', warnings: [buildFailedWarning('pdf')] });
    expect(result.warnings[0]).toBe('The PDF could not be made from the answer, so the answer was saved as a Word document.');
    expect(result.file.fileName).toBe('Seal check 05-01-2026.docx');
  });
});

describe('build: by type', () => {
  it('turns sections into blocks for Word', async () => {
    const result = await buildExport(
      {
        type: 'docx',
        title: '  Pump\nSOP ',
        docx: { sections: [{ heading: 'Scope', paragraphs: ['Line one\n\nLine two'], bullets: ['a', ' '], table: { headers: ['Part', 'Qty'], rows: [['Seal', 2]] } }] },
      },
      context(),
      { now },
    );
    expect(result).toMatchObject({ type: 'docx', title: 'Pump SOP', fellBackToWord: false, fallbackReason: null, kindLabel: 'Word document' });
    const xml = await wordText(result.file.bytes);
    for (const text of ['Scope', 'Line one', 'Line two', 'Seal', '>2<']) expect(xml).toContain(text);
  });

  it('builds an e-mail with its preview', async () => {
    const result = await buildExport({ type: 'email', title: 'Pump shutdown notice', email: { subject: 'Shutdown of P-101', body: 'Dear all,\nP-101 stops on Monday.' } }, context(), { now });
    expect(result.file).toMatchObject({ fileName: 'Pump shutdown notice 05-01-2026.eml', mimeType: 'message/rfc822' });
    expect(result.preview).toEqual({ kind: 'email', subject: 'Shutdown of P-101', body: 'Dear all,\nP-101 stops on Monday.', date: 'Mon, 05 Jan 2026 14:30:00 +0530' });
  });

  it('builds a chart as a safe SVG and reports when no PNG copy can be made', async () => {
    const result = await buildExport(
      { type: 'chart', title: 'Hours', chart: { kind: 'pie', labels: ['a', 'b', 'c'], series: [{ name: 'h', values: [5, 0, -2] }] } },
      context(),
      { now, rasterise: null },
    );
    expect(result.file).toMatchObject({ fileName: 'Hours 05-01-2026.svg', extension: 'svg' });
    expect(result.alternates).toEqual([]);
    expect(result.warnings).toEqual(['2 slice(s) with a zero or negative value were left out of the pie.', PNG_UNAVAILABLE_WARNING]);
    expect(downloadsOf(result).map((d) => d.label)).toEqual(['Download SVG']);
  });

  it('builds a workbook with hostile formulas into a workbook with warnings, never a reference outside it', async () => {
    const result = await buildExport(
      { type: 'xlsx', title: 'Costs', xlsx: { sheets: [{ name: 'S', rows: [[1]], formulas: [{ cell: 'B1', formula: '=[Book1.xlsx]Sheet1!A1' }, { cell: 'C1', formula: '=HYPERLINK("https://evil.example")' }] }] } },
      context(),
      { now },
    );
    expect(result.type).toBe('xlsx');
    expect(result.warnings).toHaveLength(2);
    const zip = await JSZip.loadAsync(result.file.bytes);
    const names = Object.keys(zip.files);
    expect(names.some((n) => n.includes('externalLink'))).toBe(false);
    const xml = (await Promise.all(names.filter((n) => n.endsWith('.xml') || n.endsWith('.rels')).map((n) => zip.file(n)!.async('string')))).join('');
    expect(xml).not.toMatch(/<f>[^<]*(HYPERLINK|Book1)/);
    expect(xml).not.toContain('TargetMode="External"');
  });
});

describe('build: drawings', () => {
  const hostileDrawing = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 120" width="100%"><script>alert(1)</script><g onclick="x()"><text>Pump</text></g><image href="https://evil.example/x.png"/></svg>';

  it('cleans the source, renders it with the locked configuration, makes it safe and frames it', async () => {
    const calls: { id: string; source: string; config: unknown }[] = [];
    const renderer: MermaidRenderer = async (id, source, config) => {
      calls.push({ id, source, config });
      return hostileDrawing;
    };
    const rasterised: number[][] = [];
    const result = await buildExport(
      { type: 'diagram', title: 'Pump flow', diagram: { mermaid: '---\ntitle: x\n---\n%%{init: {"securityLevel":"loose"}}%%\nflowchart TD\n A-->B\n' } },
      context({ font: 'Georgia' }),
      { now, mermaidRenderer: renderer, rasterise: async (_svg, w, h) => (rasterised.push([w, h]), makePng(w, h)) },
    );
    expect(calls).toHaveLength(1);
    expect(calls[0].id).toMatch(/^corvane-diagram-\d+$/);
    expect(calls[0].source).toBe('flowchart TD\n A-->B');
    expect(calls[0].config).toEqual(mermaidConfig('Georgia'));
    const svg = new TextDecoder().decode(result.file.bytes);
    expect(svg).not.toMatch(/script|onclick|evil\.example/);
    expect(svg).toContain('>Pump flow</text>');
    expect(svg).toContain('>Meridian Pharma Ltd • Engineering • Asha Rao • 05-01-2026</text>');
    expect(svg).toContain('>AI-assisted draft — review before use</text>');
    expect(result.alternates.map((f) => f.fileName)).toEqual(['Pump flow 05-01-2026.png']);
    expect(rasterised).toEqual([[1056, 488]]); // (480 + 48) × (120 + 56 + 12 + 32 + 24), twice
    expect(result.preview).toMatchObject({ kind: 'image', alt: 'Pump flow' });
    expect(downloadsOf(result).map((d) => d.label)).toEqual(['Download SVG', 'Download PNG']);
  });

  it('falls back to Word when the renderer fails', async () => {
    const result = await buildExport(
      { type: 'diagram', title: 'Flow', diagram: { mermaid: 'graph TD; A-->' } },
      context({ answerText: 'See the flow.' }),
      { now, mermaidRenderer: async () => { throw new Error('Parse error'); } },
    );
    expect(result).toMatchObject({ type: 'docx', title: 'Flow', fallbackReason: 'build-failed', warnings: [buildFailedWarning('diagram')] });
  });

  it('asks for strict security, no HTML labels, deterministic ids and the limits', () => {
    expect(mermaidConfig('Calibri')).toMatchObject({
      securityLevel: 'strict',
      htmlLabels: false,
      flowchart: { htmlLabels: false },
      deterministicIds: true,
      deterministicIDSeed: 'corvane',
      maxTextSize: 20000,
      maxEdges: 500,
      suppressErrorRendering: true,
      theme: 'base',
      themeVariables: { primaryColor: '#E0F2FE', primaryBorderColor: '#0369A1', lineColor: '#334155', fontFamily: 'Calibri, Carlito, Arial, sans-serif' },
    });
    expect(cleanMermaidSource('  %%{init:{}}%%\nsequenceDiagram\n%%{wrap}%%\nA->>B: hi\n')).toBe('sequenceDiagram\n\nA->>B: hi');
  });
});
