// The PDF builder: the same title and blocks as the Word document, laid out on
// A4 with the company header and the stamp footer. The layout reads only its
// own fonts: Roboto from the bundled font data and the 12 standard PDF fonts;
// every URL and every other file is refused.
import type { Content, TDocumentDefinitions } from 'pdfmake/interfaces';
import { authorOf, fontKind, shortStampLine, type NormalisedContext } from './context';
import { parseInline, type Run } from './inline_marks';
import type { Block, ListItem } from './markdown_blocks';

const COLOURS = {
  heading: '#0B3A5B',
  text: '#0F172A',
  muted: '#475569',
  accent: '#0369A1',
  headerFill: '#E0F2FE',
  border: '#CBD5E1',
  codeFill: '#F1F5F9',
};
const PAGE_WIDTH = 595.28;
const MARGINS: [number, number, number, number] = [48, 76, 48, 64];
const CONTENT_WIDTH = PAGE_WIDTH - MARGINS[0] - MARGINS[2];
const HEADING_SIZES = [16, 14, 12.5, 11.5, 11, 11];
const LINE_HEIGHT = 1.2;

export type PdfFontName = 'Roboto' | 'Times' | 'Helvetica' | 'Courier';

const STANDARD_FONT_FILES = new Set([
  'Times-Roman', 'Times-Bold', 'Times-Italic', 'Times-BoldItalic',
  'Helvetica', 'Helvetica-Bold', 'Helvetica-Oblique', 'Helvetica-BoldOblique',
  'Courier', 'Courier-Bold', 'Courier-Oblique', 'Courier-BoldOblique',
]);

const FONTS = {
  Roboto: { normal: 'Roboto-Regular.ttf', bold: 'Roboto-Medium.ttf', italics: 'Roboto-Italic.ttf', bolditalics: 'Roboto-MediumItalic.ttf' },
  Times: { normal: 'Times-Roman', bold: 'Times-Bold', italics: 'Times-Italic', bolditalics: 'Times-BoldItalic' },
  Helvetica: { normal: 'Helvetica', bold: 'Helvetica-Bold', italics: 'Helvetica-Oblique', bolditalics: 'Helvetica-BoldOblique' },
  Courier: { normal: 'Courier', bold: 'Courier-Bold', italics: 'Courier-Oblique', bolditalics: 'Courier-BoldOblique' },
};

// The characters that Windows-1252 places at 0x80 to 0x9F.
const CP1252_EXTRA = '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ';

/** Whether a standard PDF font (Windows-1252 encoded) can show the character. */
export function inStandardFontSet(ch: string): boolean {
  const c = ch.codePointAt(0)!;
  return c === 0x0a || (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || CP1252_EXTRA.includes(ch);
}

/** The body font of the PDF for the export font. */
export function pdfFontFor(ctx: NormalisedContext): PdfFontName {
  if (ctx.font === 'Calibri') return 'Roboto';
  return { serif: 'Times', sans: 'Helvetica', mono: 'Courier' }[fontKind(ctx.font)] as PdfFontName;
}

interface TextPiece {
  text: string;
  font?: PdfFontName;
  bold?: boolean;
  italics?: boolean;
  background?: string;
}

/** Splits a text so that characters a standard font cannot show are set in Roboto. */
export function fontSegments(text: string, font: PdfFontName): { text: string; font?: PdfFontName }[] {
  if (font === 'Roboto') return [{ text }];
  const out: { text: string; font?: PdfFontName }[] = [];
  let current = '';
  let currentFallback = false;
  for (const ch of text) {
    const fallback = !inStandardFontSet(ch);
    if (current !== '' && fallback !== currentFallback) {
      out.push(currentFallback ? { text: current, font: 'Roboto' } : { text: current });
      current = '';
    }
    current += ch;
    currentFallback = fallback;
  }
  if (current !== '') out.push(currentFallback ? { text: current, font: 'Roboto' } : { text: current });
  return out;
}

function pieces(runs: Run[], font: PdfFontName): TextPiece[] {
  const out: TextPiece[] = [];
  for (const run of runs) {
    const runFont: PdfFontName = run.code ? 'Courier' : font;
    for (const seg of fontSegments(run.text, runFont)) {
      const piece: TextPiece = { text: seg.text };
      if (seg.font) piece.font = seg.font;
      else if (run.code) piece.font = 'Courier';
      if (run.bold) piece.bold = true;
      if (run.italic) piece.italics = true;
      if (run.code) piece.background = COLOURS.codeFill;
      out.push(piece);
    }
  }
  return out;
}

function marked(text: string, font: PdfFontName): TextPiece[] {
  return pieces(parseInline(text), font);
}

function plain(text: string, font: PdfFontName): TextPiece[] {
  return pieces([{ text }], font);
}

interface ListNode {
  text: string;
  children: ListNode[];
}

/** Items nested by their levels; an item deeper than its predecessor allows hangs under the nearest shallower one. */
export function listTree(items: ListItem[]): ListNode[] {
  const roots: ListNode[] = [];
  const stack: { level: number; node: ListNode }[] = [];
  for (const item of items) {
    const node: ListNode = { text: item.text, children: [] };
    while (stack.length > 0 && stack[stack.length - 1].level >= item.level) stack.pop();
    if (stack.length === 0) roots.push(node);
    else stack[stack.length - 1].node.children.push(node);
    stack.push({ level: item.level, node });
  }
  return roots;
}

function listContent(nodes: ListNode[], ordered: boolean, depth: number, font: PdfFontName): Content {
  const items: Content[] = nodes.map((n) => {
    const text: Content = { text: marked(n.text, font) };
    return n.children.length > 0 ? { stack: [text, listContent(n.children, ordered, depth + 1, font)] } : text;
  });
  if (ordered) return { ol: items, type: depth === 0 ? 'decimal' : 'lower-alpha' } as Content;
  return { ul: items, type: (['disc', 'circle', 'square'] as const)[Math.min(2, depth)] } as Content;
}

function tableContent(headers: string[], rows: string[][], font: PdfFontName): Content | null {
  const columns = Math.max(1, headers.length, ...rows.map((r) => r.length));
  if (headers.length === 0 && rows.length === 0) return null;
  const pad = (cells: string[]) => [...cells, ...Array<string>(columns - cells.length).fill('')];
  const body: Content[][] = [];
  if (headers.length > 0) {
    body.push(pad(headers).map((h) => ({ text: marked(h, font), bold: true, color: COLOURS.heading, fillColor: COLOURS.headerFill })));
  }
  for (const row of rows) body.push(pad(row).map((c) => ({ text: marked(c, font) })));
  return {
    table: { headerRows: headers.length > 0 ? 1 : 0, widths: Array<string>(columns).fill('*'), body },
    fontSize: columns > 6 ? 8 : 9.5,
    margin: [0, 2, 0, 10],
    layout: {
      hLineWidth: () => 0.5,
      vLineWidth: () => 0.5,
      hLineColor: () => COLOURS.border,
      vLineColor: () => COLOURS.border,
      paddingLeft: () => 4,
      paddingRight: () => 4,
      paddingTop: () => 3,
      paddingBottom: () => 3,
    },
  } as Content;
}

function bodyContent(title: string, blocks: Block[], font: PdfFontName): Content[] {
  const content: Content[] = [
    { text: plain(title, font), fontSize: 20, bold: true, color: COLOURS.heading, margin: [0, 0, 0, 12] },
  ];
  const outlineIds: (string | undefined)[] = [];
  let headingCount = 0;
  for (const block of blocks) {
    switch (block.kind) {
      case 'heading': {
        const level = Math.min(6, Math.max(1, block.level));
        const id = `h${++headingCount}`;
        const parentId = outlineIds.slice(0, level - 1).reverse().find((x) => x !== undefined);
        outlineIds[level - 1] = id;
        outlineIds.length = level;
        const text = marked(block.text, font);
        content.push({
          text,
          fontSize: HEADING_SIZES[level - 1],
          bold: true,
          color: COLOURS.heading,
          margin: [0, 10, 0, 4],
          outline: true,
          id,
          outlineText: text.map((p) => p.text).join(''),
          ...(parentId ? { outlineParentId: parentId } : {}),
        } as Content);
        break;
      }
      case 'paragraph':
        content.push({ text: marked(block.text, font), margin: [0, 0, 0, 6] });
        break;
      case 'list':
        content.push({ stack: [listContent(listTree(block.items), block.ordered, 0, font)], margin: [0, 0, 0, 6] });
        break;
      case 'table': {
        const table = tableContent(block.headers, block.rows, font);
        if (table) content.push(table);
        break;
      }
      case 'code':
        content.push({
          table: {
            widths: ['*'],
            body: [[{ text: plain(block.text, 'Courier'), font: 'Courier', fontSize: 8.5, preserveLeadingSpaces: true, fillColor: COLOURS.codeFill }]],
          },
          layout: 'noBorders',
          margin: [0, 0, 0, 8],
        } as Content);
        break;
    }
  }
  return content;
}

function headerContent(ctx: NormalisedContext, font: PdfFontName): Content {
  const s = ctx.stamp;
  const text: TextPiece[] = [];
  if (s.companyName) text.push(...plain(s.companyName, font).map((p) => ({ ...p, bold: true })));
  const domain = (s.companyName && s.domainName ? ' • ' : '') + s.domainName;
  const domainPieces = plain(domain, font).map((p) => ({ ...p, color: COLOURS.muted }));
  const columns: Content[] = [];
  let logoHeight = 0;
  if (ctx.logo) {
    const scale = Math.min(96 / ctx.logo.width, 26 / ctx.logo.height);
    const width = ctx.logo.width * scale;
    logoHeight = ctx.logo.height * scale;
    columns.push({ image: 'logo', width, height: logoHeight });
  }
  const textTop = Math.max(0, (logoHeight - 9.5 * LINE_HEIGHT) / 2);
  columns.push({ text: [...text, ...domainPieces], color: COLOURS.heading, fontSize: 9.5, margin: [0, textTop, 0, 0], width: '*' } as Content);
  return {
    margin: [MARGINS[0], 28, MARGINS[2], 0],
    stack: [
      { columns, columnGap: 8 },
      { canvas: [{ type: 'line', x1: 0, y1: 0, x2: CONTENT_WIDTH, y2: 0, lineWidth: 0.75, lineColor: COLOURS.accent }], margin: [0, 4, 0, 0] },
    ],
  } as Content;
}

/** The layout component as this builder uses it. */
export interface PdfEngine {
  createPdf(doc: TDocumentDefinitions): { getBuffer(): Promise<Uint8Array> };
}

export function pdfDocument(title: string, blocks: Block[], ctx: NormalisedContext): TDocumentDefinitions {
  const font = pdfFontFor(ctx);
  const footerLine = [shortStampLine(ctx.stamp), ctx.stamp.notice].filter((p) => p !== '').join(' • ');
  const doc: TDocumentDefinitions = {
    pageSize: 'A4',
    pageMargins: MARGINS,
    info: {
      title,
      author: authorOf(ctx.stamp),
      subject: ctx.stamp.domainName,
      keywords: ctx.stamp.notice,
      creator: ctx.stamp.appName,
      producer: ctx.stamp.appName,
      creationDate: ctx.madeAt,
    },
    defaultStyle: { font, fontSize: 10.5, color: COLOURS.text, lineHeight: LINE_HEIGHT },
    header: () => headerContent(ctx, font),
    footer: (currentPage: number, pageCount: number) =>
      ({
        margin: [MARGINS[0], 24, MARGINS[2], 0],
        fontSize: 7.5,
        color: COLOURS.muted,
        columns: [
          { text: plain(footerLine, font), width: '*' },
          { text: `Page ${currentPage} of ${pageCount}`, alignment: 'right', width: 'auto' },
        ],
      }) as Content,
    content: bodyContent(title, blocks, font),
  };
  if (ctx.logo) {
    // The logo is handed over as bytes; nothing is ever fetched.
    doc.images = { logo: 'data:image/png;base64,' + toBase64(ctx.logo.bytes) };
  }
  return doc;
}

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export async function buildPdf(title: string, blocks: Block[], ctx: NormalisedContext, engine?: PdfEngine): Promise<Uint8Array> {
  const pdf = engine ?? (await loadPdfEngine());
  return pdf.createPdf(pdfDocument(title, blocks, ctx)).getBuffer();
}

export interface PdfMakeModule {
  createPdf(doc: unknown, options?: unknown): { getBuffer(): Promise<Uint8Array> };
  setFonts(fonts: unknown): void;
  setUrlAccessPolicy?(policy: (url: string) => boolean): void;
  setLocalAccessPolicy?(policy: (path: string) => boolean): void;
  addVirtualFileSystem?(vfs: Record<string, string>): void;
  addFontContainer?(container: unknown): void;
  sharedVirtualfs?: { writeFileSync(name: string, content: string, encoding: string): void };
}

let enginePromise: Promise<PdfEngine> | null = null;

function defaultOf<T>(mod: unknown): T {
  const m = mod as { default?: T };
  return (m.default ?? mod) as T;
}

/**
 * Registers Roboto (from the bundled font data) and the standard fonts, and
 * refuses every URL and every local file except the standard fonts. Works with
 * the server build and with the web view's build of the layout library.
 */
export function configurePdfEngine(pdfmake: PdfMakeModule, vfs: Record<string, string>, standardFontContainers: object[]): PdfEngine {
  const roboto = Object.values(FONTS.Roboto);
  if (pdfmake.addVirtualFileSystem) {
    pdfmake.addVirtualFileSystem(Object.fromEntries(roboto.map((name) => [name, vfs[name]])));
  } else if (pdfmake.sharedVirtualfs) {
    for (const name of roboto) pdfmake.sharedVirtualfs.writeFileSync(name, vfs[name], 'base64');
  } else {
    throw new Error('the PDF layout component cannot take fonts');
  }
  // The web view's build carries the standard fonts' metrics as modules; the server build reads its own files.
  if (pdfmake.addFontContainer) {
    for (const container of standardFontContainers) pdfmake.addFontContainer({ ...container, vfs: undefined, fonts: {} });
  }
  pdfmake.setFonts(FONTS);
  if (!pdfmake.setUrlAccessPolicy) throw new Error('the PDF layout component cannot refuse URLs');
  pdfmake.setUrlAccessPolicy(() => false);
  pdfmake.setLocalAccessPolicy?.((path) => STANDARD_FONT_FILES.has(path));
  return {
    createPdf: (doc) => {
      const made = pdfmake.createPdf(doc, {});
      return { getBuffer: async () => new Uint8Array(await made.getBuffer()) };
    },
  };
}

/** The layout component of this platform, configured once. */
export function loadPdfEngine(): Promise<PdfEngine> {
  enginePromise ??= (async () => {
    const pdfmake = defaultOf<PdfMakeModule>(await import('pdfmake'));
    const vfs = defaultOf<Record<string, string>>(await import('pdfmake/build/vfs_fonts.js'));
    const standard = pdfmake.addFontContainer
      ? (
          await Promise.all([
            import('pdfmake/build/standard-fonts/Times.js'),
            import('pdfmake/build/standard-fonts/Helvetica.js'),
            import('pdfmake/build/standard-fonts/Courier.js'),
          ])
        ).map((m) => defaultOf<object>(m))
      : [];
    return configurePdfEngine(pdfmake, vfs, standard);
  })();
  enginePromise.catch(() => (enginePromise = null));
  return enginePromise;
}
