// Reading a workbook into simple sheets: always through the reduced copy, so
// that the spreadsheet reader only ever sees a bounded package.
import ExcelJS from 'exceljs';
import { memoryReader, type ByteReader } from '../byte_reader';
import { cellOfValue, emptyCell, isEmptyCell, type Cell } from './cell_value';
import { reduceWorkbook } from './workbook_reduce';

import { columnsWarning, maxCellsPerRow, rowsWarning, viewRowLimit } from './view_limits';

export { columnsWarning, maxCellsPerRow, rowsWarning, viewRowLimit };

export interface SheetColumn {
  header: string;
  width: number;
}

export interface Sheet {
  name: string;
  columns: SheetColumn[];
  rows: Cell[][];
  frozenRows: number;
  totalRows: number;
}

export interface WorkbookView {
  sheets: Sheet[];
  warnings: string[];
}

export interface LoadedWorkbook {
  workbook: ExcelJS.Workbook;
  rowsCut: boolean;
}

function asReader(source: Uint8Array | ByteReader): ByteReader {
  return source instanceof Uint8Array ? memoryReader(source) : source;
}

/** The reduced workbook loaded by the spreadsheet reader; null when too large to reduce. */
export async function loadReducedWorkbook(source: Uint8Array | ByteReader, rowLimit: number): Promise<LoadedWorkbook | null> {
  const reduced = await reduceWorkbook(asReader(source), rowLimit);
  if (reduced === null) return null;
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(reduced.bytes as unknown as ArrayBuffer);
  return { workbook, rowsCut: reduced.rowsCut };
}

export function sheetDisplayName(sheet: ExcelJS.Worksheet): string {
  return sheet.state === 'hidden' || sheet.state === 'veryHidden' ? `${sheet.name} (hidden)` : sheet.name;
}

/** A merged-cell placeholder reads as empty; the merge's value sits in its first cell. */
export function isMergePlaceholder(cell: ExcelJS.Cell): boolean {
  return cell.type === ExcelJS.ValueType.Merge;
}

function viewCell(cell: ExcelJS.Cell | undefined): Cell {
  if (cell === undefined || isMergePlaceholder(cell)) return emptyCell;
  return cellOfValue(cell.value, cell.type === ExcelJS.ValueType.Formula ? cell.formula : null);
}

export function trimTrailingEmpty<T>(cells: T[], isEmpty: (cell: T) => boolean): T[] {
  let end = cells.length;
  while (end > 0 && isEmpty(cells[end - 1]!)) end--;
  return cells.slice(0, end);
}

function frozenRowsOf(sheet: ExcelJS.Worksheet): number {
  const view = sheet.views?.[0] as { state?: string; ySplit?: number } | undefined;
  return view?.state === 'frozen' && typeof view.ySplit === 'number' ? view.ySplit : 0;
}

/** Null when the workbook is too large to be shown; throws when it cannot be read. */
export async function readWorkbookForView(source: Uint8Array | ByteReader): Promise<WorkbookView | null> {
  const loaded = await loadReducedWorkbook(source, viewRowLimit);
  if (loaded === null) return null;
  let manyRows = loaded.rowsCut;
  let manyColumns = false;
  const sheets: Sheet[] = [];
  for (const ws of loaded.workbook.worksheets) {
    const totalRows = ws.rowCount;
    if (totalRows > viewRowLimit) manyRows = true;
    const rows: Cell[][] = [];
    let usedColumns = 0;
    for (let r = 1; r <= Math.min(totalRows, viewRowLimit); r++) {
      const row = ws.findRow(r);
      const cellCount = row?.cellCount ?? 0;
      if (cellCount > maxCellsPerRow) manyColumns = true;
      const cells: Cell[] = [];
      for (let c = 1; c <= Math.min(cellCount, maxCellsPerRow); c++) cells.push(viewCell(row!.findCell(c)));
      const kept = trimTrailingEmpty(cells, isEmptyCell);
      usedColumns = Math.max(usedColumns, kept.length);
      rows.push(kept);
    }
    const columns: SheetColumn[] = [];
    for (let c = 1; c <= usedColumns; c++) columns.push({ header: '', width: ws.getColumn(c).width ?? 10 });
    sheets.push({ name: sheetDisplayName(ws), columns, rows, frozenRows: frozenRowsOf(ws), totalRows });
  }
  const warnings: string[] = [];
  if (manyRows) warnings.push(rowsWarning);
  if (manyColumns) warnings.push(columnsWarning);
  return { sheets, warnings };
}
