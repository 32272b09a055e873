// Builds the file that an AI answer asks for, or the answer itself as a Word
// document when the request is missing, invalid or cannot be built. Whatever
// the input, the result is a file with warnings that say what happened.
import { chartFontFamily, renderChartSvg } from './chart';
import { fullStampLine, normaliseContext, type ExportContext, type NormalisedContext } from './context';
import { cleanMermaidSource, mermaidConfig, nextDiagramId, platformMermaidRenderer, type MermaidRenderer } from './diagram';
import { buildEml, emailParts } from './email';
import { parseFileDescription, type DocSection, type ExportType, type FileDescription } from './file_description';
import { exportFileName } from './file_names';
import { builtFile, type BuiltFile, type FileExtension } from './file_types';
import { frameDrawing, platformRasteriser, pngCopy, svgFile, type SvgRasteriser } from './frame';
import { stripMarks } from './inline_marks';
import { markdownToBlocks, type Block } from './markdown_blocks';
import { buildPdf, type PdfEngine } from './pdf';
import { buildPresentation, type SlideModel } from './presentation';
import { makeSvgSafe } from './svg_sanitize';
import { cellText, cpCut, cpLength, normaliseText, oneLine } from './text_forms';
import { buildWord } from './word';
import { buildWorkbook, type PreviewSheet } from './workbook';

export const MAX_ANSWER_CHARS = 1_000_000;
export const LONG_ANSWER_WARNING = 'The answer is very long; only its first 1,000,000 characters are in the document.';
export const INVALID_WARNING = 'The file details in the answer were not valid, so the answer was saved as a Word document.';
export const EMPTY_ANSWER_TEXT = 'The answer was empty.';

const TYPE_NAMES: Record<ExportType, string> = {
  docx: 'Word document',
  pdf: 'PDF',
  xlsx: 'Excel workbook',
  pptx: 'PowerPoint presentation',
  chart: 'chart',
  diagram: 'diagram',
  email: 'email',
};

export const KIND_LABELS: Record<ExportType, string> = {
  docx: 'Word document',
  pdf: 'PDF document',
  xlsx: 'Excel workbook',
  pptx: 'PowerPoint presentation',
  chart: 'Chart',
  diagram: 'Drawing',
  email: 'Email',
};

export function buildFailedWarning(type: ExportType): string {
  return `The ${TYPE_NAMES[type]} could not be made from the answer, so the answer was saved as a Word document.`;
}

export type FallbackReason = 'missing' | 'invalid' | 'build-failed';

export type PreviewContent =
  | { kind: 'docx'; bytes: Uint8Array }
  | { kind: 'pdf'; bytes: Uint8Array }
  | { kind: 'sheets'; sheets: PreviewSheet[] }
  | { kind: 'slides'; slides: SlideModel[]; footer: string }
  | { kind: 'image'; alt: string; images: { label: string; mimeType: string; bytes: Uint8Array }[] }
  | { kind: 'email'; subject: string; body: string; date: string };

export interface BuildResult {
  type: ExportType;
  title: string;
  kindLabel: string;
  file: BuiltFile;
  /** PNG copies of pictures. */
  alternates: BuiltFile[];
  preview: PreviewContent;
  warnings: string[];
  fellBackToWord: boolean;
  fallbackReason: FallbackReason | null;
}

export interface BuildOptions {
  /** Renders Mermaid source; null when none is available. Default: the platform's. */
  mermaidRenderer?: MermaidRenderer | null;
  /** Turns SVG into PNG; null when none is available. Default: the platform's. */
  rasterise?: SvgRasteriser | null;
  pdfEngine?: PdfEngine;
  /** The moment the file is made. */
  now?: () => Date;
}

export interface DownloadEntry {
  key: string;
  label: string;
  fileName: string;
  bytes: Uint8Array;
  filterName: string;
  exportType: FileExtension;
}

/** What the preview offers to save for a built file. */
export function downloadsOf(result: BuildResult): DownloadEntry[] {
  const entry = (file: BuiltFile, label: string): DownloadEntry => ({
    key: `${file.extension}:${file.fileName}`,
    label,
    fileName: file.fileName,
    bytes: file.bytes,
    filterName: file.filterName,
    exportType: file.extension,
  });
  if (result.file.extension !== 'svg') return [entry(result.file, 'Download')];
  return [entry(result.file, 'Download SVG'), ...result.alternates.map((f) => entry(f, 'Download PNG'))];
}

/** The blocks of the sections of a document description. */
export function sectionsToBlocks(sections: DocSection[]): Block[] {
  const blocks: Block[] = [];
  for (const section of sections) {
    const heading = oneLine(section.heading ?? '');
    if (heading) blocks.push({ kind: 'heading', level: 1, text: heading });
    for (const paragraph of section.paragraphs ?? []) {
      for (const line of normaliseText(paragraph).split('\n')) {
        if (line.trim() !== '') blocks.push({ kind: 'paragraph', text: line.trim() });
      }
    }
    const bullets = (section.bullets ?? []).map(oneLine).filter((b) => b !== '');
    if (bullets.length > 0) blocks.push({ kind: 'list', ordered: false, items: bullets.map((text) => ({ text, level: 0 })) });
    const table = section.table;
    if (table && ((table.headers?.length ?? 0) > 0 || (table.rows?.length ?? 0) > 0)) {
      blocks.push({
        kind: 'table',
        headers: (table.headers ?? []).map(cellText),
        rows: (table.rows ?? []).map((row) => row.map(cellText)),
      });
    }
  }
  return blocks;
}

/** Title and blocks of the answer itself as a Word document. */
export function answerDocument(ctx: NormalisedContext, keptTitle?: string): { title: string; blocks: Block[] } {
  const blocks = markdownToBlocks(ctx.answerText);
  const first = blocks[0];
  const firstHeading = first?.kind === 'heading' ? cpCut(oneLine(stripMarks(first.text)), 100).trim() : '';
  const title = keptTitle || ctx.title || firstHeading || ctx.stamp.appName + ' answer';
  if (first?.kind === 'heading' && oneLine(stripMarks(first.text)) === title) blocks.shift();
  if (blocks.length === 0) blocks.push({ kind: 'paragraph', text: EMPTY_ANSWER_TEXT });
  return { title, blocks };
}

function name(title: string, ctx: NormalisedContext, extension: FileExtension): string {
  return exportFileName(title, ctx.stamp.dateIst, extension);
}

async function answerAsWord(
  ctx: NormalisedContext,
  warnings: string[],
  reason: FallbackReason,
  keptTitle?: string,
): Promise<BuildResult> {
  const { title, blocks } = answerDocument(ctx, keptTitle);
  const bytes = await buildWord(title, blocks, ctx);
  return {
    type: 'docx',
    title,
    kindLabel: KIND_LABELS.docx,
    file: builtFile(name(title, ctx, 'docx'), 'docx', bytes),
    alternates: [],
    preview: { kind: 'docx', bytes },
    warnings,
    fellBackToWord: true,
    fallbackReason: reason,
  };
}

interface Built {
  file: BuiltFile;
  alternates: BuiltFile[];
  preview: PreviewContent;
  warnings: string[];
}

async function picture(svg: string, title: string, ctx: NormalisedContext, rasterise: SvgRasteriser | null): Promise<Built> {
  const file = svgFile(name(title, ctx, 'svg'), svg);
  const png = await pngCopy(svg, file.fileName, rasterise);
  const alternates = png.file ? [png.file] : [];
  return {
    file,
    alternates,
    preview: {
      kind: 'image',
      alt: title,
      images: [{ label: 'SVG', mimeType: file.mimeType, bytes: file.bytes }, ...alternates.map((f) => ({ label: 'PNG', mimeType: f.mimeType, bytes: f.bytes }))],
    },
    warnings: png.warning ? [png.warning] : [],
  };
}

async function buildByType(d: FileDescription, title: string, ctx: NormalisedContext, options: BuildOptions): Promise<Built> {
  const rasterise = options.rasterise === undefined ? platformRasteriser() : options.rasterise;
  switch (d.type) {
    case 'docx': {
      const bytes = await buildWord(title, sectionsToBlocks(d.docx.sections), ctx);
      return { file: builtFile(name(title, ctx, 'docx'), 'docx', bytes), alternates: [], preview: { kind: 'docx', bytes }, warnings: [] };
    }
    case 'pdf': {
      const bytes = await buildPdf(title, sectionsToBlocks(d.docx.sections), ctx, options.pdfEngine);
      return { file: builtFile(name(title, ctx, 'pdf'), 'pdf', bytes), alternates: [], preview: { kind: 'pdf', bytes }, warnings: [] };
    }
    case 'xlsx': {
      const wb = await buildWorkbook(title, d.xlsx.sheets, ctx);
      return { file: builtFile(name(title, ctx, 'xlsx'), 'xlsx', wb.bytes), alternates: [], preview: { kind: 'sheets', sheets: wb.sheets }, warnings: wb.warnings };
    }
    case 'pptx': {
      const made = await buildPresentation(title, d.pptx.slides, ctx);
      return {
        file: builtFile(name(title, ctx, 'pptx'), 'pptx', made.bytes),
        alternates: [],
        preview: { kind: 'slides', slides: made.plan.slides, footer: made.plan.footer },
        warnings: [],
      };
    }
    case 'chart': {
      const chart = renderChartSvg(title, d.chart, ctx);
      const made = await picture(makeSvgSafe(chart.svg), title, ctx, rasterise);
      return { ...made, warnings: [...chart.warnings, ...made.warnings] };
    }
    case 'diagram': {
      const renderer = options.mermaidRenderer === undefined ? platformMermaidRenderer : options.mermaidRenderer;
      if (!renderer) throw new Error('no Mermaid renderer');
      const source = cleanMermaidSource(d.diagram.mermaid);
      if (source === '' || cpLength(source) > 20_000) throw new Error('the drawing source is empty or too long');
      const rendered = makeSvgSafe(await renderer(nextDiagramId(), source, mermaidConfig(ctx.font)));
      if (!/<svg\b/i.test(rendered)) throw new Error('the renderer gave no picture');
      const footer = [fullStampLine(ctx.stamp), ctx.stamp.notice].filter((l) => l !== '');
      const framed = makeSvgSafe(frameDrawing(rendered, title, footer, chartFontFamily(ctx.font)));
      return picture(framed, title, ctx, rasterise);
    }
    case 'email': {
      const parts = emailParts(d.email.subject, d.email.body, ctx.madeAt);
      const bytes = buildEml(parts);
      return { file: builtFile(name(title, ctx, 'eml'), 'eml', bytes), alternates: [], preview: { kind: 'email', ...parts }, warnings: [] };
    }
  }
}

/**
 * Builds the file for an answer. `description` is the answer's file description
 * (as text or as a parsed value), or null/undefined when it has none.
 */
export async function buildExport(description: unknown, context: ExportContext, options: BuildOptions = {}): Promise<BuildResult> {
  const madeAt = (options.now ?? (() => new Date()))();
  const { context: ctx, warnings } = normaliseContext(context, madeAt);
  if (cpLength(ctx.answerText) > MAX_ANSWER_CHARS) {
    ctx.answerText = cpCut(ctx.answerText, MAX_ANSWER_CHARS);
    warnings.push(LONG_ANSWER_WARNING);
  }
  if (description === null || description === undefined) return answerAsWord(ctx, warnings, 'missing');

  const parsed = parseFileDescription(description);
  if (!parsed.ok) {
    warnings.push(INVALID_WARNING);
    return answerAsWord(ctx, warnings, 'invalid');
  }
  const d = parsed.description;
  const title = oneLine(d.title) || ctx.title || ctx.stamp.appName + ' export';
  let built: Built;
  try {
    built = await buildByType(d, title, ctx, options);
  } catch {
    warnings.push(buildFailedWarning(d.type));
    return answerAsWord(ctx, warnings, 'build-failed', title);
  }
  return {
    type: d.type,
    title,
    kindLabel: KIND_LABELS[d.type],
    file: built.file,
    alternates: built.alternates,
    preview: built.preview,
    warnings: [...warnings, ...built.warnings],
    fellBackToWord: false,
    fallbackReason: null,
  };
}
