// The Word builder: a title and blocks as an OOXML word-processing document
// with the company header, the stamp footer with page numbers and the user's
// export font.
import {
  AlignmentType, BorderStyle, Document, Footer, Header, HeadingLevel, ImageRun, LevelFormat, Packer, PageNumber,
  Paragraph, ShadingType, Tab, Table, TableCell, TableRow, TabStopType, TextRun, WidthType,
} from 'docx';
import { authorOf, shortStampLine, type NormalisedContext } from './context';
import { parseInline } from './inline_marks';
import type { Block } from './markdown_blocks';

export const WORD_COLOURS = {
  heading: '0B3A5B',
  text: '0F172A',
  muted: '475569',
  accent: '0369A1',
  headerFill: 'E0F2FE',
  border: 'CBD5E1',
  codeFill: 'F1F5F9',
} as const;
export const CONTENT_WIDTH = 9026;
const CODE_FONT = 'Consolas';
const BULLETS_REF = 'crv-bullets';
const NUMBERS_REF = 'crv-numbers';
const HEADING_LEVELS = [
  HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6,
];
const HEADING_SIZES_PT = [15, 13, 12, 11, 11, 11];

interface RunStyle {
  bold?: boolean;
  color?: string;
  size?: number;
}

/** Runs of a text with its inline marks; lines are separated by line breaks. */
function textRuns(text: string, base: RunStyle = {}): TextRun[] {
  const runs: TextRun[] = [];
  text.split('\n').forEach((line, index) => {
    const parts = parseInline(line);
    if (parts.length === 0) {
      runs.push(new TextRun({ text: '', ...base, ...(index > 0 ? { break: 1 } : {}) }));
      return;
    }
    parts.forEach((part, p) => {
      runs.push(
        new TextRun({
          text: part.text,
          ...base,
          bold: base.bold || part.bold,
          italics: part.italic,
          ...(part.code ? { font: CODE_FONT, shading: { type: ShadingType.CLEAR, color: 'auto', fill: WORD_COLOURS.codeFill } } : {}),
          ...(index > 0 && p === 0 ? { break: 1 } : {}),
        }),
      );
    });
  });
  return runs;
}

function levelIndent(level: number) {
  return { paragraph: { indent: { left: 720 + 360 * level, hanging: 360 } } };
}

const NUMBERING = {
  config: [
    {
      reference: BULLETS_REF,
      levels: ['•', '◦', '▪'].map((text, level) => ({
        level,
        format: LevelFormat.BULLET,
        text,
        alignment: AlignmentType.LEFT,
        style: levelIndent(level),
      })),
    },
    {
      reference: NUMBERS_REF,
      levels: [LevelFormat.DECIMAL, LevelFormat.LOWER_LETTER, LevelFormat.LOWER_ROMAN].map((format, level) => ({
        level,
        format,
        text: `%${level + 1}.`,
        alignment: AlignmentType.LEFT,
        style: levelIndent(level),
      })),
    },
  ],
};

function headingStyle(level: number) {
  return {
    run: { size: HEADING_SIZES_PT[level] * 2, bold: true, color: WORD_COLOURS.heading },
    paragraph: { spacing: { before: 240, after: 120 }, keepNext: true, outlineLevel: level },
  };
}

function header(ctx: NormalisedContext): Header {
  const s = ctx.stamp;
  const children: (TextRun | ImageRun)[] = [];
  if (ctx.logo) {
    const scale = Math.min(120 / ctx.logo.width, 32 / ctx.logo.height);
    children.push(
      new ImageRun({
        type: 'png',
        data: ctx.logo.bytes,
        transformation: { width: Math.max(1, Math.round(ctx.logo.width * scale)), height: Math.max(1, Math.round(ctx.logo.height * scale)) },
        altText: { name: 'Company logo', description: s.companyName || 'Company logo', title: 'Logo' },
      }),
      new TextRun({ text: '   ' }),
    );
  }
  if (s.companyName) children.push(new TextRun({ text: s.companyName, bold: true, color: WORD_COLOURS.heading }));
  const domain = (s.companyName && s.domainName ? ' • ' : '') + s.domainName;
  if (domain) children.push(new TextRun({ text: domain, color: WORD_COLOURS.muted }));
  return new Header({
    children: [
      new Paragraph({
        children,
        border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: WORD_COLOURS.accent, space: 4 } },
      }),
    ],
  });
}

function footer(ctx: NormalisedContext): Footer {
  const line = [shortStampLine(ctx.stamp), ctx.stamp.notice].filter((p) => p !== '').join(' • ');
  const style = { size: 16, color: WORD_COLOURS.muted };
  return new Footer({
    children: [
      new Paragraph({
        tabStops: [{ type: TabStopType.RIGHT, position: CONTENT_WIDTH }],
        border: { top: { style: BorderStyle.SINGLE, size: 4, color: WORD_COLOURS.border, space: 4 } },
        children: [
          new TextRun({ text: line, ...style }),
          new TextRun({ children: [new Tab(), 'Page ', PageNumber.CURRENT, ' of ', PageNumber.TOTAL_PAGES], ...style }),
        ],
      }),
    ],
  });
}

function table(headers: string[], rows: string[][]): Table {
  const columns = Math.max(1, headers.length, ...rows.map((r) => r.length));
  const width = Math.floor(CONTENT_WIDTH / columns);
  const pad = (cells: string[]) => [...cells, ...Array<string>(columns - cells.length).fill('')];
  const cell = (text: string, isHeader: boolean) =>
    new TableCell({
      width: { size: width, type: WidthType.DXA },
      ...(isHeader ? { shading: { type: ShadingType.CLEAR, color: 'auto', fill: WORD_COLOURS.headerFill } } : {}),
      children: [new Paragraph({ children: textRuns(text, isHeader ? { bold: true, color: WORD_COLOURS.heading } : {}) })],
    });
  const tableRows: TableRow[] = [];
  if (headers.length > 0) tableRows.push(new TableRow({ tableHeader: true, children: pad(headers).map((h) => cell(h, true)) }));
  for (const row of rows) tableRows.push(new TableRow({ children: pad(row).map((c) => cell(c, false)) }));
  const line = { style: BorderStyle.SINGLE, size: 4, color: WORD_COLOURS.border };
  return new Table({
    width: { size: width * columns, type: WidthType.DXA },
    columnWidths: Array<number>(columns).fill(width),
    margins: { top: 60, bottom: 60, left: 100, right: 100 },
    borders: { top: line, bottom: line, left: line, right: line, insideHorizontal: line, insideVertical: line },
    rows: tableRows,
  });
}

function body(title: string, blocks: Block[]): (Paragraph | Table)[] {
  const out: (Paragraph | Table)[] = [new Paragraph({ heading: HeadingLevel.TITLE, children: [new TextRun({ text: title })] })];
  let listInstance = 0;
  for (const block of blocks) {
    switch (block.kind) {
      case 'heading':
        out.push(new Paragraph({ heading: HEADING_LEVELS[Math.min(6, Math.max(1, block.level)) - 1], children: textRuns(block.text) }));
        break;
      case 'paragraph':
        out.push(new Paragraph({ spacing: { after: 120 }, children: textRuns(block.text) }));
        break;
      case 'list': {
        const instance = ++listInstance;
        for (const item of block.items) {
          out.push(
            new Paragraph({
              numbering: { reference: block.ordered ? NUMBERS_REF : BULLETS_REF, level: Math.min(2, Math.max(0, item.level)), instance },
              children: textRuns(item.text),
            }),
          );
        }
        break;
      }
      case 'table':
        out.push(table(block.headers, block.rows), new Paragraph({}));
        break;
      case 'code':
        for (const line of block.text.split('\n')) {
          out.push(
            new Paragraph({
              spacing: { after: 0 },
              shading: { type: ShadingType.CLEAR, color: 'auto', fill: WORD_COLOURS.codeFill },
              children: [new TextRun({ text: line, font: CODE_FONT, size: 19 })],
            }),
          );
        }
        out.push(new Paragraph({}));
        break;
    }
  }
  return out;
}

export async function buildWord(title: string, blocks: Block[], ctx: NormalisedContext): Promise<Uint8Array> {
  const doc = new Document({
    creator: authorOf(ctx.stamp),
    lastModifiedBy: ctx.stamp.appName,
    title,
    subject: ctx.stamp.domainName,
    description: ctx.stamp.notice,
    styles: {
      default: {
        document: { run: { font: ctx.font, size: 22, color: WORD_COLOURS.text } },
        title: {
          run: { font: ctx.font, size: 40, bold: true, color: WORD_COLOURS.heading },
          paragraph: { spacing: { after: 240 } },
        },
        heading1: headingStyle(0),
        heading2: headingStyle(1),
        heading3: headingStyle(2),
        heading4: headingStyle(3),
        heading5: headingStyle(4),
        heading6: headingStyle(5),
      },
    },
    numbering: NUMBERING,
    sections: [
      {
        properties: {
          page: {
            size: { width: 11906, height: 16838 },
            margin: { top: 1440, right: 1440, bottom: 1440, left: 1440, header: 708, footer: 708 },
          },
        },
        headers: { default: header(ctx) },
        footers: { default: footer(ctx) },
        children: body(title, blocks),
      },
    ],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
