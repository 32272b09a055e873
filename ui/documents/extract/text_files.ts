// Plain text and CSV files for the AI.
import { readRange, type ByteReader } from '../byte_reader';
import { parseCsv } from '../office/csv';
import { cutToWholeCharacters, decodeText } from '../office/text_decode';
import {
  collapseWhiteSpace, cutWithWarning, finishText, largeCsvReadBytes, largeTextReadBytes, maxColumns, maxInMemoryBytes,
  maxPlainTextChars, maxRows, shorteningWarning, type Extraction,
} from './extraction';

export async function extractPlainText(reader: ByteReader): Promise<Extraction> {
  const large = reader.size > maxInMemoryBytes;
  const readBytes = large ? Math.min(reader.size, largeTextReadBytes) : reader.size;
  let bytes = await readRange(reader, 0, readBytes);
  const bytesCut = readBytes < reader.size;
  if (large) bytes = cutToWholeCharacters(bytes);
  const text = decodeText(bytes);
  const warnings: string[] = [];
  if (bytesCut && text.length <= maxPlainTextChars) warnings.push(shorteningWarning(maxPlainTextChars, 'characters'));
  return finishText(cutWithWarning(text, maxPlainTextChars, warnings), warnings);
}

export async function extractCsv(reader: ByteReader): Promise<Extraction> {
  const large = reader.size > maxInMemoryBytes;
  const readBytes = large ? Math.min(reader.size, largeCsvReadBytes) : reader.size;
  const fileCut = readBytes < reader.size;
  let bytes = await readRange(reader, 0, readBytes);
  if (large) bytes = cutToWholeCharacters(bytes);
  let text = decodeText(bytes);
  if (fileCut) {
    // The last line was probably cut in two.
    const lastBreak = Math.max(text.lastIndexOf('\n'), text.lastIndexOf('\r'));
    text = lastBreak < 0 ? '' : text.slice(0, lastBreak + 1);
  }
  const parsed = parseCsv(text, maxRows);
  const lines: string[] = [];
  parsed.rows.forEach((row, i) => {
    const cells = row.map(collapseWhiteSpace);
    let end = cells.length;
    while (end > 0 && cells[end - 1] === '') end--;
    if (end > 0) lines.push(`Row ${i + 1}: ${cells.slice(0, end).join(' | ')}`);
  });
  const warnings: string[] = [];
  const rowsCut = parsed.totalRows > maxRows;
  if (fileCut && !rowsCut) warnings.push(shorteningWarning(parsed.totalRows, 'rows'));
  if (rowsCut) warnings.push(shorteningWarning(maxRows, 'rows'));
  if (parsed.columnsTrimmed) warnings.push(shorteningWarning(maxColumns, 'columns'));
  return finishText(lines.join('\n'), warnings);
}
