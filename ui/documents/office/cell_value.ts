// The simple value of a spreadsheet cell, as views and the AI text show it.

export type CellScalar = string | number | boolean | null;

export interface Cell {
  value: CellScalar;
  /** For a formula cell: the formula, starting with "=", and `value` null. */
  formula?: string;
}

export const emptyCell: Cell = { value: null };

function two(n: number): string {
  return String(n).padStart(2, '0');
}

/** DD-MM-YYYY, then HH:MM unless the time is midnight (UTC, as workbooks store it). */
export function formatCellDate(date: Date): string {
  const day = `${two(date.getUTCDate())}-${two(date.getUTCMonth() + 1)}-${String(date.getUTCFullYear()).padStart(4, '0')}`;
  const midnight = date.getUTCHours() === 0 && date.getUTCMinutes() === 0 && date.getUTCSeconds() === 0 && date.getUTCMilliseconds() === 0;
  return midnight ? day : `${day} ${two(date.getUTCHours())}:${two(date.getUTCMinutes())}`;
}

/** The scalar a stored value stands for: dates as text, rich text and links as their text, errors as their code. */
export function scalarOfValue(value: unknown): CellScalar {
  if (value === null || value === undefined) return null;
  if (typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : formatCellDate(value);
  if (typeof value === 'object') {
    const v = value as Record<string, unknown>;
    if (Array.isArray(v.richText)) {
      return v.richText.map((run) => (typeof run?.text === 'string' ? run.text : '')).join('');
    }
    if ('hyperlink' in v && 'text' in v) return scalarOfValue(v.text);
    if (typeof v.error === 'string') return v.error;
  }
  return null;
}

export function cellOfValue(value: unknown, formula?: string | null): Cell {
  if (typeof formula === 'string' && formula !== '') {
    return { value: null, formula: formula.startsWith('=') ? formula : `=${formula}` };
  }
  return { value: scalarOfValue(value) };
}

export function isEmptyCell(cell: Cell): boolean {
  return cell.formula === undefined && (cell.value === null || cell.value === '');
}
