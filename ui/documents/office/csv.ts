// Reading comma- or semicolon-separated text into rows of fields.

export const maxCsvFields = 200;

export interface ParsedCsv {
  rows: string[][];
  /** Every row of the text, kept or not. */
  totalRows: number;
  /** Whether any row had more than 200 fields. */
  columnsTrimmed: boolean;
}

/** ";" when the first line (outside quotes) holds more semicolons than commas. */
export function csvSeparator(text: string): ',' | ';' {
  let commas = 0;
  let semicolons = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') quoted = !quoted;
    else if (!quoted && (ch === '\n' || ch === '\r')) break;
    else if (!quoted && ch === ',') commas++;
    else if (!quoted && ch === ';') semicolons++;
  }
  return semicolons > commas ? ';' : ',';
}

export function parseCsv(input: string, rowLimit: number): ParsedCsv {
  const text = input.startsWith('\uFEFF') ? input.slice(1) : input;
  const sep = csvSeparator(text);
  const rows: string[][] = [];
  let totalRows = 0;
  let columnsTrimmed = false;
  let row: string[] = [];
  let field = '';
  let rowHasContent = false;
  let quoted = false;

  const endField = (): void => {
    if (row.length < maxCsvFields) row.push(field);
    else columnsTrimmed = true;
    field = '';
  };
  const endRow = (): void => {
    endField();
    totalRows++;
    if (rows.length < rowLimit) rows.push(row);
    row = [];
    rowHasContent = false;
  };

  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else {
          quoted = false;
        }
      } else {
        field += ch;
      }
      continue;
    }
    if (ch === '"') {
      quoted = true;
      rowHasContent = true;
    } else if (ch === sep) {
      endField();
      rowHasContent = true;
    } else if (ch === '\n' || ch === '\r') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      endRow();
    } else {
      field += ch;
      rowHasContent = true;
    }
  }
  if (rowHasContent) endRow();
  return { rows, totalRows, columnsTrimmed };
}
