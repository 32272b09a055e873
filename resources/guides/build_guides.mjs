// Renders the guide sources in this folder to the PDF files shipped in the
// application's resource folder "guides".
//
//   node resources/guides/build_guides.mjs OUT_DIR
//
// Sources are plain text with a light markup:
//   title: / subtitle: / audience:   header lines at the top
//   # Heading, ## Sub-heading
//   - bullet, 1. numbered step (a line indented by two spaces continues it)
//   > Note text                      a highlighted note
//   blank-line separated paragraphs; **bold** and `literal` inside text
// pdfmake comes from the interface's package (ui/node_modules), with the
// Roboto fonts it ships.

import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromUi = createRequire(path.join(here, '..', '..', 'ui', 'package.json'));
const pdfmake = requireFromUi('pdfmake');
const Roboto = requireFromUi('pdfmake/fonts/Roboto');

// The eight guides, by the file names the host opens.
export const GUIDES = [
  'server-supabase',
  'server-aws',
  'server-azure',
  'server-google-cloud',
  'server-company',
  'ai-provider-keys',
  'pc-connection',
  'server-other-cloud',
];

const ACCENT = '#1F4E79';
const MUTED = '#5A6570';
// Fixed, so the same sources always give the same files.
const BUILD_DATE = new Date(Date.UTC(2025, 0, 1));

/** Splits **bold** and `literal` runs into pdfmake text pieces. */
export function inline(text) {
  const pieces = [];
  const pattern = /\*\*(.+?)\*\*|`([^`]+)`/g;
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (match.index > last) pieces.push(text.slice(last, match.index));
    if (match[1] !== undefined) pieces.push({ text: match[1], bold: true });
    else pieces.push({ text: match[2], style: 'literal' });
    last = match.index + match[0].length;
  }
  if (last < text.length) pieces.push(text.slice(last));
  return pieces.length === 1 && typeof pieces[0] === 'string' ? pieces[0] : pieces;
}

/** Parses a guide source into its header fields and blocks. */
export function parseGuide(source, name) {
  const header = {};
  const blocks = [];
  let paragraph = null;
  let list = null;

  const endParagraph = () => {
    if (paragraph) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = null;
  };
  const endList = () => {
    if (list) blocks.push(list);
    list = null;
  };

  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  let inHeader = true;
  lines.forEach((raw, index) => {
    const line = raw.trimEnd();
    const where = `${name}:${index + 1}`;
    if (inHeader) {
      const field = /^(title|subtitle|audience):\s*(.+)$/.exec(line);
      if (field) {
        header[field[1]] = field[2];
        return;
      }
      if (line === '') return;
      inHeader = false;
    }
    if (line === '') {
      endParagraph();
      endList();
      const previous = blocks[blocks.length - 1];
      if (previous && previous.kind === 'note') previous.open = false;
      return;
    }
    let m;
    if ((m = /^(#{1,2})\s+(.+)$/.exec(line))) {
      endParagraph();
      endList();
      blocks.push({ kind: m[1].length === 1 ? 'heading' : 'subheading', text: m[2] });
    } else if ((m = /^>\s?(.*)$/.exec(line))) {
      endParagraph();
      endList();
      const previous = blocks[blocks.length - 1];
      if (previous && previous.kind === 'note' && previous.open) previous.text += ' ' + m[1];
      else blocks.push({ kind: 'note', text: m[1], open: true });
      return;
    } else if ((m = /^(-|\d+\.)\s+(.+)$/.exec(line))) {
      endParagraph();
      const kind = m[1] === '-' ? 'bullets' : 'steps';
      if (list && list.kind !== kind) endList();
      if (!list) list = { kind, items: [] };
      list.items.push(m[2]);
    } else if (/^\s{2,}\S/.test(raw) && list) {
      list.items[list.items.length - 1] += ' ' + line.trim();
    } else if (/^\s/.test(raw)) {
      throw new Error(`${where}: indented line outside a list`);
    } else {
      endList();
      (paragraph ??= []).push(line);
    }
    const previous = blocks[blocks.length - 1];
    if (previous && previous.kind === 'note') previous.open = false;
  });
  endParagraph();
  endList();

  if (!header.title) throw new Error(`${name}: missing "title:" line`);
  if (blocks.length === 0) throw new Error(`${name}: no content`);
  return { header, blocks };
}

/** The pdfmake document of one parsed guide. */
export function documentOf({ header, blocks }) {
  const content = [{ text: header.title, style: 'title' }];
  if (header.subtitle) content.push({ text: header.subtitle, style: 'subtitle' });
  if (header.audience) content.push({ text: `For: ${header.audience}`, style: 'audience' });
  content.push({
    canvas: [{ type: 'line', x1: 0, y1: 0, x2: 515, y2: 0, lineWidth: 1, lineColor: ACCENT }],
    margin: [0, 4, 0, 12],
  });

  for (const block of blocks) {
    switch (block.kind) {
      case 'heading':
        content.push({ text: block.text, style: 'heading', headlineLevel: 1 });
        break;
      case 'subheading':
        content.push({ text: block.text, style: 'subheading', headlineLevel: 2 });
        break;
      case 'paragraph':
        content.push({ text: inline(block.text), style: 'body' });
        break;
      case 'bullets':
        content.push({ ul: block.items.map((item) => ({ text: inline(item) })), style: 'list' });
        break;
      case 'steps':
        content.push({ ol: block.items.map((item) => ({ text: inline(item) })), style: 'list' });
        break;
      case 'note':
        content.push({
          table: { widths: ['*'], body: [[{ text: inline(block.text), style: 'note' }]] },
          layout: {
            hLineWidth: () => 0,
            vLineWidth: (i) => (i === 0 ? 3 : 0),
            vLineColor: () => ACCENT,
            fillColor: () => '#EEF3F8',
            paddingLeft: () => 10,
            paddingRight: () => 8,
            paddingTop: () => 6,
            paddingBottom: () => 6,
          },
          margin: [0, 2, 0, 10],
        });
        break;
      default:
        throw new Error(`unknown block ${block.kind}`);
    }
  }

  return {
    info: {
      title: header.title,
      subject: header.subtitle ?? header.title,
      author: 'Corvane',
      creator: 'Corvane',
      producer: 'Corvane',
      creationDate: BUILD_DATE,
      modDate: BUILD_DATE,
    },
    pageSize: 'A4',
    pageMargins: [40, 50, 40, 56],
    content,
    // Keep a heading on the same page as the text that follows it.
    pageBreakBefore: (node, following) =>
      node.headlineLevel !== undefined && following.length === 0,
    footer: (page, pages) => ({
      columns: [
        { text: `Corvane — ${header.title}`, style: 'footer' },
        { text: `Page ${page} of ${pages}`, style: 'footer', alignment: 'right' },
      ],
      margin: [40, 20, 40, 0],
    }),
    defaultStyle: { font: 'Roboto', fontSize: 10.5, lineHeight: 1.25, color: '#1D2327' },
    styles: {
      title: { fontSize: 22, bold: true, color: ACCENT },
      subtitle: { fontSize: 12.5, color: MUTED, margin: [0, 4, 0, 0] },
      audience: { fontSize: 10, italics: true, color: MUTED, margin: [0, 4, 0, 0] },
      heading: { fontSize: 15, bold: true, color: ACCENT, margin: [0, 12, 0, 6] },
      subheading: { fontSize: 12, bold: true, margin: [0, 8, 0, 4] },
      body: { margin: [0, 0, 0, 8] },
      list: { margin: [0, 0, 0, 8] },
      note: { fontSize: 10 },
      literal: { color: '#7A2E0E', background: '#F4F1EC' },
      footer: { fontSize: 8.5, color: MUTED },
    },
  };
}

async function build(outDir) {
  pdfmake.addFonts(Roboto);
  // Fonts are the only local files a guide may use.
  pdfmake.setLocalAccessPolicy?.((file) => path.resolve(file).startsWith(path.dirname(Roboto.Roboto.normal)));
  pdfmake.setUrlAccessPolicy?.(() => false);
  await mkdir(outDir, { recursive: true });
  for (const name of GUIDES) {
    const source = await readFile(path.join(here, `${name}.txt`), 'utf8');
    const definition = documentOf(parseGuide(source, `${name}.txt`));
    const bytes = await pdfmake.createPdf(definition).getBuffer();
    const target = path.join(outDir, `${name}.pdf`);
    const temporary = `${target}.${process.pid}.tmp`;
    await writeFile(temporary, bytes);
    await rename(temporary, target);
  }
  console.log(`guides: ${GUIDES.length} PDF files in ${outDir}`);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const outDir = process.argv[2];
  if (!outDir || process.argv.length > 3) {
    console.error('usage: node build_guides.mjs OUT_DIR');
    process.exit(2);
  }
  build(path.resolve(outDir)).catch((error) => {
    console.error(`guides: ${error.message}`);
    process.exit(1);
  });
}
