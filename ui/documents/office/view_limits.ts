// How much of a sheet a view shows, and what it says when it shows less. Kept
// apart from the workbook reader so that views of text tables can say the same
// without loading the spreadsheet library.

export const viewRowLimit = 1_000;
export const maxCellsPerRow = 200;
export const rowsWarning = 'Only the first 1,000 rows of each sheet are shown. Download the file to see everything.';
export const columnsWarning = 'Only the first 200 columns of each sheet are shown. Download the file to see everything.';
