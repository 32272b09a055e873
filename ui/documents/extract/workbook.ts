// Workbooks for the AI: each sheet's first rows as "Row n:" lines.
import ExcelJS from 'exceljs';
import type { ByteReader } from '../byte_reader';
import { scalarOfValue, type CellScalar } from '../office/cell_value';
import { isMergePlaceholder, loadReducedWorkbook, sheetDisplayName, trimTrailingEmpty } from '../office/workbook_view';
import {
  collapseWhiteSpace, finishText, maxColumns, maxRows, onlyWarning, shorteningWarning, tooLargeWarning, type Extraction,
} from './extraction';

function scalarText(value: CellScalar): string {
  if (value === null) return '';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  return collapseWhiteSpace(String(value));
}

/** A cell as the AI reads it: formulas show their cached result and the formula. */
export function cellText(cell: ExcelJS.Cell | undefined): string {
  if (cell === undefined || isMergePlaceholder(cell)) return '';
  if (cell.type === ExcelJS.ValueType.Formula) {
    const formula = cell.formula;
    const result = scalarText(scalarOfValue(cell.result));
    return result === '' ? `=${formula}` : `${result} [=${formula}]`;
  }
  return scalarText(scalarOfValue(cell.value));
}

export async function extractWorkbook(reader: ByteReader): Promise<Extraction> {
  const loaded = await loadReducedWorkbook(reader, maxRows);
  if (loaded === null) return onlyWarning(tooLargeWarning);
  let rowsCut = loaded.rowsCut;
  let columnsCut = false;
  const sheets: string[] = [];
  for (const ws of loaded.workbook.worksheets) {
    if (ws.rowCount > maxRows) rowsCut = true;
    const lines = [`## Sheet: ${sheetDisplayName(ws)}`];
    for (let r = 1; r <= Math.min(ws.rowCount, maxRows); r++) {
      const row = ws.findRow(r);
      if (row === undefined) continue;
      if (row.cellCount > maxColumns) columnsCut = true;
      const cells: string[] = [];
      for (let c = 1; c <= Math.min(row.cellCount, maxColumns); c++) cells.push(cellText(row.findCell(c)));
      const kept = trimTrailingEmpty(cells, (t) => t === '');
      if (kept.length > 0) lines.push(`Row ${r}: ${kept.join(' | ')}`);
    }
    sheets.push(lines.join('\n'));
  }
  const warnings: string[] = [];
  if (rowsCut) warnings.push(shorteningWarning(maxRows, 'rows of each sheet'));
  if (columnsCut) warnings.push(shorteningWarning(maxColumns, 'columns of each sheet'));
  return finishText(sheets.join('\n\n'), warnings);
}
