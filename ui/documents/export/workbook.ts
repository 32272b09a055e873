// The workbook builder: one styled sheet per described sheet, formulas that
// Excel computes on opening, and an "Assumptions" sheet that lists every
// formula and what became of it.
import ExcelJS from 'exceljs';
import { authorOf, fullStampLine, shortStampLine, type NormalisedContext } from './context';
import type { SheetCell, SheetDescription } from './file_description';
import { checkFormula } from './formulas';
import { stripMarks } from './inline_marks';
import { cellText, cpCut, cpLength, normaliseText, oneLine, oneLineCut } from './text_forms';

const HEADING_ARGB = 'FF0B3A5B';
const HEADER_FILL_ARGB = 'FFE0F2FE';
const BORDER_ARGB = 'FFCBD5E1';
const MIN_WIDTH = 10;
const MAX_WIDTH = 60;
const MAX_FORMULA_ROW = 10_000;
const MAX_FORMULA_COLUMN = 400;
const WIDTH_SAMPLE_ROWS = 500;
const MAX_SHEET_NAME = 31;
const MAX_HEADER_FOOTER = 255;
export const OVERVIEW_SHEET = 'Assumptions';
const OVERVIEW_EXPLANATION =
  'Formulas are calculated by Excel when the file is opened. Check every input and result before use.';

export type GridCell =
  | { kind: 'value'; value: string | number | boolean | null }
  | { kind: 'formula'; stored: string; shown: string };

export interface FormulaRecord {
  sheet: string;
  cell: string;
  formula: string;
  added: boolean;
  reason?: string;
}

export interface PreviewSheet {
  name: string;
  columns: { header?: string; width: number }[];
  rows: { value: string; formula?: string }[][];
  frozenRows: number;
  totalRows: number;
}

interface PlannedSheet {
  name: string;
  headers: string[] | null;
  described: SheetDescription;
  grid: GridCell[][];
  widths: number[];
}

/** Names unique ignoring case, each at most 31 characters. */
export class SheetNames {
  private readonly used = new Set<string>();

  take(described: string): string {
    const base = oneLineCut(described, MAX_SHEET_NAME) || 'Sheet';
    let name = base;
    for (let n = 2; this.used.has(name.toLowerCase()); n++) {
      const suffix = ` (${n})`;
      name = cpCut(base, MAX_SHEET_NAME - cpLength(suffix)).trimEnd() + suffix;
    }
    this.used.add(name.toLowerCase());
    return name;
  }
}

/** Column number (1-based) and row of a reference such as "AB12". */
export function parseCellRef(ref: string): { column: number; row: number } | null {
  const m = /^([A-Z]{1,3})([1-9][0-9]*)$/.exec(ref);
  if (!m) return null;
  let column = 0;
  for (const c of m[1]) column = column * 26 + (c.charCodeAt(0) - 64);
  return { column, row: Number(m[2]) };
}

function valueOf(cell: SheetCell): GridCell {
  if (typeof cell === 'string') return { kind: 'value', value: normaliseText(cell) };
  if (typeof cell === 'number') return { kind: 'value', value: Number.isFinite(cell) ? cell : null };
  return { kind: 'value', value: cell };
}

function shownText(cell: GridCell | undefined): string {
  if (!cell) return '';
  return cell.kind === 'formula' ? cell.shown : cellText(cell.value);
}

function longestLine(text: string): number {
  return Math.max(0, ...text.split('\n').map(cpLength));
}

function planSheet(
  described: SheetDescription,
  name: string,
  records: FormulaRecord[],
  warnings: string[],
): PlannedSheet {
  const headers = described.columns && described.columns.length > 0
    ? described.columns.map((c) => oneLine(stripMarks(c.header)))
    : null;
  const grid: GridCell[][] = [];
  if (headers) grid.push(headers.map((h) => ({ kind: 'value', value: h })));
  for (const row of described.rows) grid.push(row.map(valueOf));

  for (const f of described.formulas ?? []) {
    const record: FormulaRecord = { sheet: name, cell: f.cell, formula: f.formula, added: false };
    const ref = parseCellRef(f.cell);
    if (!ref || ref.row > MAX_FORMULA_ROW || ref.column > MAX_FORMULA_COLUMN) {
      record.reason = 'its cell is far outside the data';
    } else {
      while (grid.length < ref.row) grid.push([]);
      const row = grid[ref.row - 1];
      while (row.length < ref.column) row.push({ kind: 'value', value: null });
      const check = checkFormula(f.formula);
      if (check.ok) {
        row[ref.column - 1] = { kind: 'formula', stored: check.stored, shown: check.shown };
        record.added = true;
      } else {
        row[ref.column - 1] = { kind: 'value', value: normaliseText(f.formula) };
        record.reason = check.reason;
      }
    }
    records.push(record);
    if (!record.added) {
      warnings.push(`The formula in ${name}!${f.cell} was written as text because ${record.reason}.`);
    }
  }

  const columnCount = Math.max(headers?.length ?? 0, ...grid.map((r) => r.length));
  const widths: number[] = [];
  for (let c = 0; c < columnCount; c++) {
    const given = described.columns?.[c]?.width;
    if (given !== undefined) {
      widths.push(given);
      continue;
    }
    let longest = 0;
    for (let r = 0; r < Math.min(grid.length, WIDTH_SAMPLE_ROWS); r++) longest = Math.max(longest, longestLine(shownText(grid[r][c])));
    widths.push(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, longest + 2)));
  }
  return { name, headers, described, grid, widths };
}

/** A header or footer in the spreadsheet's codes, within 255 characters. */
export function headerFooterCode(left: string, centre: string, right: string, font: string, rightIsCode = false): string {
  const fontCode = font === 'Calibri' ? '' : `&"${font},Regular"`;
  const esc = (t: string) => t.replace(/&/g, '&&');
  const rest = `&C${fontCode}${esc(centre)}&R${fontCode}${rightIsCode ? right : esc(right)}`;
  let leftText = left;
  for (;;) {
    const whole = `&L${fontCode}${esc(leftText)}` + rest;
    if (whole.length <= MAX_HEADER_FOOTER || leftText === '') return whole;
    leftText = [...leftText].slice(0, -1).join('');
  }
}

function applyHeaderFooter(ws: ExcelJS.Worksheet, title: string, ctx: NormalisedContext): void {
  const s = ctx.stamp;
  const left = [s.companyName, s.domainName].filter((p) => p !== '').join(' • ');
  ws.headerFooter = {
    oddHeader: headerFooterCode(left, '', cpCut(title, 80), ctx.font),
    oddFooter: headerFooterCode(shortStampLine(s), s.notice, 'Page &P of &N', ctx.font, true),
  };
}

function styleHeaderCell(cell: ExcelJS.Cell, font: string): void {
  cell.font = { bold: true, color: { argb: HEADING_ARGB }, ...(font !== 'Calibri' ? { name: font, size: 11 } : {}) };
  cell.alignment = { vertical: 'middle', wrapText: true };
  cell.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: HEADER_FILL_ARGB } };
  cell.border = { bottom: { style: 'thin', color: { argb: BORDER_ARGB } } };
}

function writeSheet(wb: ExcelJS.Workbook, plan: PlannedSheet, title: string, ctx: NormalisedContext): void {
  const columnCount = plan.widths.length;
  const ws = wb.addWorksheet(plan.name, {
    pageSetup: {
      paperSize: 9,
      orientation: columnCount > 6 ? 'landscape' : 'portrait',
      fitToPage: true,
      fitToWidth: 1,
      fitToHeight: 0,
    },
  });
  plan.widths.forEach((width, i) => {
    const column = ws.getColumn(i + 1);
    column.width = width;
    if (ctx.font !== 'Calibri') column.font = { name: ctx.font, size: 11 };
  });
  plan.grid.forEach((row, r) => {
    const sheetRow = ws.getRow(r + 1);
    row.forEach((cell, c) => {
      const target = sheetRow.getCell(c + 1);
      if (cell.kind === 'formula') target.value = { formula: cell.stored } as ExcelJS.CellFormulaValue;
      else if (cell.value !== null) target.value = cell.value;
      if (ctx.font !== 'Calibri' && !(plan.headers && r === 0)) target.font = { name: ctx.font, size: 11 };
    });
  });
  if (plan.headers) {
    ws.views = [{ state: 'frozen', xSplit: 0, ySplit: 1, topLeftCell: 'A2', activeCell: 'A2' }];
    const header = ws.getRow(1);
    for (let c = 1; c <= plan.headers.length; c++) styleHeaderCell(header.getCell(c), ctx.font);
    ws.autoFilter = { from: { row: 1, column: 1 }, to: { row: 1, column: plan.headers.length } };
    ws.pageSetup.printTitlesRow = '1:1';
  }
  applyHeaderFooter(ws, title, ctx);
}

function writeOverview(wb: ExcelJS.Workbook, name: string, records: FormulaRecord[], title: string, ctx: NormalisedContext): string[][] {
  const ws = wb.addWorksheet(name, { pageSetup: { paperSize: 9, orientation: 'portrait', fitToPage: true, fitToWidth: 1, fitToHeight: 0 } });
  const rows: string[][] = [
    [OVERVIEW_SHEET],
    [title],
    [fullStampLine(ctx.stamp)],
    [ctx.stamp.notice],
    [OVERVIEW_EXPLANATION],
    [],
    ['Sheet', 'Cell', 'Formula', 'Status'],
    ...records.map((r) => [r.sheet, r.cell, r.formula, r.added ? 'Calculated when opened' : 'Left as text: ' + r.reason]),
  ];
  rows.forEach((row, r) => row.forEach((text, c) => (ws.getRow(r + 1).getCell(c + 1).value = text)));
  [20, 10, 60, 44].forEach((w, i) => (ws.getColumn(i + 1).width = w));
  const fontName = ctx.font !== 'Calibri' ? { name: ctx.font } : {};
  ws.getCell('A1').font = { ...fontName, size: 14, bold: true, color: { argb: HEADING_ARGB } };
  ws.getCell('A2').font = { ...fontName, bold: true };
  for (let c = 1; c <= 4; c++) styleHeaderCell(ws.getRow(7).getCell(c), ctx.font);
  applyHeaderFooter(ws, title, ctx);
  return rows;
}

export interface WorkbookResult {
  bytes: Uint8Array;
  sheets: PreviewSheet[];
  formulas: FormulaRecord[];
  warnings: string[];
}

function previewOf(plan: PlannedSheet): PreviewSheet {
  return {
    name: plan.name,
    columns: plan.widths.map((width, i) => (plan.headers ? { header: plan.headers[i] ?? '', width } : { width })),
    rows: plan.grid.map((row) =>
      row.map((cell) => (cell.kind === 'formula' ? { value: cell.shown, formula: cell.shown } : { value: cellText(cell.value) })),
    ),
    frozenRows: plan.headers ? 1 : 0,
    totalRows: plan.grid.length,
  };
}

export async function buildWorkbook(title: string, sheets: SheetDescription[], ctx: NormalisedContext): Promise<WorkbookResult> {
  const names = new SheetNames();
  const records: FormulaRecord[] = [];
  const warnings: string[] = [];
  const plans = sheets.map((s) => planSheet(s, names.take(s.name), records, warnings));

  const wb = new ExcelJS.Workbook();
  wb.creator = authorOf(ctx.stamp);
  wb.lastModifiedBy = ctx.stamp.appName;
  wb.title = title;
  wb.subject = ctx.stamp.domainName;
  wb.company = ctx.stamp.companyName;
  wb.description = ctx.stamp.notice;
  wb.created = ctx.madeAt;
  wb.modified = ctx.madeAt;
  wb.calcProperties = { fullCalcOnLoad: true };

  for (const plan of plans) writeSheet(wb, plan, title, ctx);
  const preview = plans.map(previewOf);
  if (records.length > 0) {
    const overviewName = names.take(OVERVIEW_SHEET);
    const rows = writeOverview(wb, overviewName, records, title, ctx);
    preview.push({
      name: overviewName,
      columns: [20, 10, 60, 44].map((width) => ({ width })),
      rows: rows.map((row) => row.map((value) => ({ value }))),
      frozenRows: 0,
      totalRows: rows.length,
    });
  }
  const buffer = await wb.xlsx.writeBuffer();
  return { bytes: new Uint8Array(buffer as ArrayBuffer), sheets: preview, formulas: records, warnings };
}

