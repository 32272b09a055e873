// The files an Activity & Audit tab exports to: a workbook with the rows in
// sheets of 5,000 and a "Filter" sheet, a PDF with the filter and the rows,
// and a CSV file with the rows.

import ExcelJS from 'exceljs';
import type { Content, TDocumentDefinitions } from 'pdfmake/interfaces';

import { loadPdfEngine, type PdfEngine } from '../../documents/export/pdf';
import { EXPORT_FORMATS, type ExportFormat } from './export_formats';
import type { AuditColumn, Cell } from './tabs';

export { EXPORT_FORMATS, type ExportFormat };

export const ROWS_PER_SHEET = 5_000;
export const FILTER_SHEET = 'Filter';
export const SHORTENED = ' … [shortened]';
export const NO_ROWS_TEXT = 'No rows match the filters.';
export const PDF_TITLE_PREFIX = 'Activity & Audit – ';

/** What the export is of: the tab, its columns, the rows' cells and the filter lines. */
export interface ExportTable {
  tabLabel: string;
  columns: readonly AuditColumn[];
  rows: readonly Cell[][];
  /** Item and value lines of the "Filter" sheet and section. */
  filterLines: readonly [string, string][];
}

/** A text cut to at most `max` characters, ending with " … [shortened]" when it was longer. */
export function shortened(text: string, max: number | null): string {
  if (max === null) return text;
  const chars = [...text];
  if (chars.length <= max) return text;
  return chars.slice(0, max - [...SHORTENED].length).join('') + SHORTENED;
}

function cellFor(value: Cell, max: number | null): Cell {
  return typeof value === 'number' ? value : shortened(value, max);
}

/** Worksheet names: the tab's label, numbered when the rows need more than one sheet. */
export function dataSheetNames(tabLabel: string, rowCount: number): string[] {
  const sheets = Math.max(1, Math.ceil(rowCount / ROWS_PER_SHEET));
  return Array.from({ length: sheets }, (_, index) => (sheets === 1 ? tabLabel : `${tabLabel} ${index + 1}`));
}

export async function buildWorkbook(table: ExportTable, madeAt: Date): Promise<Uint8Array> {
  const max = EXPORT_FORMATS.xlsx.maxCellChars;
  const wb = new ExcelJS.Workbook();
  wb.created = madeAt;
  wb.modified = madeAt;
  wb.title = PDF_TITLE_PREFIX + table.tabLabel;
  dataSheetNames(table.tabLabel, table.rows.length).forEach((name, index) => {
    const ws = wb.addWorksheet(name, { views: [{ state: 'frozen', ySplit: 1 }] });
    ws.columns = table.columns.map((column) => ({ header: column.header, width: column.numeric ? 14 : 24 }));
    ws.getRow(1).font = { bold: true };
    for (const row of table.rows.slice(index * ROWS_PER_SHEET, (index + 1) * ROWS_PER_SHEET)) {
      ws.addRow(row.map((value) => cellFor(value, max)));
    }
  });
  const filter = wb.addWorksheet(FILTER_SHEET);
  filter.columns = [
    { header: 'Item', width: 18 },
    { header: 'Value', width: 60 },
  ];
  filter.getRow(1).font = { bold: true };
  for (const [item, value] of table.filterLines) filter.addRow([item, shortened(value, max)]);
  return new Uint8Array((await wb.xlsx.writeBuffer()) as ArrayBuffer);
}

/** One CSV field; text that a spreadsheet would run as a formula is kept as text. */
export function csvField(value: Cell): string {
  if (typeof value === 'number') return String(value);
  const text = /^[=+\-@\t\r]/.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** The rows with a header line, UTF-8 with a byte-order mark so spreadsheets read the characters right. */
export function buildCsv(table: ExportTable): Uint8Array {
  const lines = [table.columns.map((column) => csvField(column.header)).join(',')];
  for (const row of table.rows) lines.push(row.map(csvField).join(','));
  return new TextEncoder().encode('\uFEFF' + lines.join('\r\n') + '\r\n');
}

const PDF_CONTENT_WIDTH = 841.89 - 28 - 28;
/** Points between a cell's text and its borders, left and right, in the table layout used. */
const PDF_CELL_PADDING = 8;

/** Fixed column widths (numbers narrower): measured once rather than from every cell of every row. */
function columnWidths(columns: readonly AuditColumn[]): number[] {
  const weights = columns.map((column) => (column.numeric ? 1 : 2));
  const total = weights.reduce((a, b) => a + b, 0);
  const room = PDF_CONTENT_WIDTH - columns.length * PDF_CELL_PADDING;
  return weights.map((weight) => Math.floor((room * weight) / total));
}

export function pdfDefinition(table: ExportTable): TDocumentDefinitions {
  const max = EXPORT_FORMATS.pdf.maxCellChars;
  const header = table.columns.map((column) => ({ text: column.header, bold: true, fillColor: '#E0F2FE' }));
  const body = table.rows.map((row) =>
    row.map((value, index) => ({ text: String(cellFor(value, max)), alignment: table.columns[index]?.numeric ? 'right' : 'left' })),
  );
  const title = PDF_TITLE_PREFIX + table.tabLabel;
  const content: Content[] = [
    { text: title, fontSize: 14, bold: true, margin: [0, 0, 0, 8] },
    { text: FILTER_SHEET, fontSize: 11, bold: true, margin: [0, 0, 0, 4] },
    {
      table: {
        widths: [90, '*'],
        body: [
          [{ text: 'Item', bold: true }, { text: 'Value', bold: true }],
          ...table.filterLines.map(([item, value]) => [item, shortened(value, max)]),
        ],
      },
      layout: 'lightHorizontalLines',
      margin: [0, 0, 0, 12],
    },
    table.rows.length === 0
      ? { text: NO_ROWS_TEXT }
      : ({
          table: { headerRows: 1, widths: columnWidths(table.columns), body: [header, ...body] },
          layout: 'lightHorizontalLines',
          fontSize: table.columns.length > 8 ? 5.5 : 7,
        } as Content),
  ];
  return {
    pageSize: 'A4',
    pageOrientation: 'landscape',
    pageMargins: [28, 28, 28, 36],
    info: { title },
    defaultStyle: { font: 'Roboto', fontSize: 8 },
    footer: (page: number, pages: number) => ({ text: `Page ${page} of ${pages}`, alignment: 'right', fontSize: 7, margin: [28, 12, 28, 0] }),
    content,
  };
}

export async function buildPdf(table: ExportTable, engine?: PdfEngine): Promise<Uint8Array> {
  const pdf = engine ?? (await loadPdfEngine());
  return pdf.createPdf(pdfDefinition(table)).getBuffer();
}
