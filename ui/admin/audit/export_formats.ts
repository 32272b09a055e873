// The formats an Activity & Audit tab exports to and their limits. Kept apart
// from the file builders, which load the workbook and PDF libraries only when
// an export is made.

export type ExportFormat = 'xlsx' | 'pdf' | 'csv';

export interface FormatInfo {
  label: string;
  maxRows: number;
  /** The longest text a cell keeps; longer ones are shortened. */
  maxCellChars: number | null;
}

export const EXPORT_FORMATS: Readonly<Record<ExportFormat, FormatInfo>> = {
  xlsx: { label: 'Excel workbook', maxRows: 50_000, maxCellChars: 20_000 },
  pdf: { label: 'PDF document', maxRows: 5_000, maxCellChars: 1_000 },
  csv: { label: 'CSV file', maxRows: 200_000, maxCellChars: null },
};
