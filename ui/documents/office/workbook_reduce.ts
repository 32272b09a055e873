// A smaller copy of a workbook: only the parts a reader needs, each sheet cut
// to its first rows, the shared strings cut to those rows, all within budgets.
import type { ByteReader } from '../byte_reader';
import { entryContent, readEntry } from './entry_data';
import { PackageWriter } from './package_writer';
import { PartError } from './part_error';
import { cutSharedStrings } from './shared_strings_cut';
import { cutWorksheet } from './worksheet_cut';
import { isFolder, readDirectory, type DirectoryEntry } from './zip_directory';

export const worksheetBudgetBytes = 16_777_216;
export const minSheetBytes = 262_144;
export const worksheetOverrunBytes = 4_194_304;
export const sharedStringsBudgetBytes = 16_777_216;
export const otherPartsBudgetBytes = 16_777_216;

export interface ReducedWorkbook {
  bytes: Uint8Array;
  rowsCut: boolean;
}

const fixedParts = new Set([
  '[Content_Types].xml', '_rels/.rels', 'docProps/app.xml', 'docProps/core.xml', 'xl/workbook.xml',
  'xl/_rels/workbook.xml.rels', 'xl/styles.xml', 'xl/sharedStrings.xml',
]);
const patternParts = [
  /^xl\/theme\/[A-Za-z0-9]+\.xml$/,
  /^xl\/worksheets\/_rels\/sheet\d+\.xml\.rels$/,
  /^xl\/drawings\/[A-Za-z0-9]+\.xml$/,
  /^xl\/drawings\/_rels\/[A-Za-z0-9]+\.xml\.rels$/,
  /^xl\/drawings\/vmlDrawing\d+\.vml$/,
  /^xl\/comments\d+\.xml$/,
  /^xl\/tables\/table\d+\.xml$/,
];
const worksheetPart = /^xl\/worksheets\/sheet\d+\.xml$/;

function isKept(entry: DirectoryEntry): boolean {
  if (isFolder(entry)) return false;
  return fixedParts.has(entry.name) || worksheetPart.test(entry.name) || patternParts.some((p) => p.test(entry.name));
}

/**
 * Null when the workbook is too large to reduce within the budgets; throws
 * `PartError` when the package or one of its kept parts cannot be read.
 */
export async function reduceWorkbook(reader: ByteReader, rowLimit: number): Promise<ReducedWorkbook | null> {
  const entries = await readDirectory(reader);
  if (entries === null) throw new PartError();
  const kept = entries.filter(isKept);
  const contents = new Map<DirectoryEntry, Uint8Array>();

  let sheetBytes = 0;
  let maxSharedIndex = -1;
  let rowsCut = false;
  for (const entry of kept.filter((e) => worksheetPart.test(e.name))) {
    const limit = Math.max(worksheetBudgetBytes - sheetBytes, minSheetBytes);
    const sheet = await cutWorksheet(entryContent(reader, entry), rowLimit, limit);
    if (sheet === null) return null;
    sheetBytes += sheet.bytes.length;
    if (sheetBytes > worksheetBudgetBytes + worksheetOverrunBytes) return null;
    maxSharedIndex = Math.max(maxSharedIndex, sheet.maxSharedIndex);
    rowsCut ||= sheet.rowCut;
    contents.set(entry, sheet.bytes);
  }

  const sharedStrings = kept.find((e) => e.name === 'xl/sharedStrings.xml');
  if (sharedStrings !== undefined) {
    const cut = await cutSharedStrings(entryContent(reader, sharedStrings), maxSharedIndex + 1, sharedStringsBudgetBytes);
    if (cut === null) return null;
    contents.set(sharedStrings, cut);
  }

  let otherBudget = otherPartsBudgetBytes;
  for (const entry of kept) {
    if (contents.has(entry)) continue;
    if (entry.uncompressedSize > otherBudget) return null;
    const bytes = await readEntry(reader, entry, otherBudget);
    otherBudget -= bytes.length;
    contents.set(entry, bytes);
  }

  const writer = new PackageWriter();
  for (const entry of kept) writer.addStored(entry, contents.get(entry)!);
  return { bytes: writer.finish(), rowsCut };
}
