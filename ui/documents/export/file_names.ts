// Names of made files: "<cleaned title> <DD-MM-YYYY>.<extension>", at most 120
// code points, safe on every desktop file system.
import { cpCut, cpLength, normaliseText } from './text_forms';

export const MAX_FILE_NAME = 120;
const FALLBACK_TITLE = 'Corvane export';
const RESERVED_STEM = /^(CON|PRN|AUX|NUL|COM\d|LPT\d)$/i;

/** The title made safe for a file name, before it is cut to length. */
export function cleanTitle(title: string): string {
  const cleaned = normaliseText(title)
    .replace(/[\u0000-\u001F\u007F-\u009F]/g, ' ')
    .replace(/\s*:\s*/g, ' - ')
    .replace(/[\\/|]/g, '-')
    .replace(/"/g, "'")
    .replace(/[<>*?]/g, '')
    .replace(/\s+/gu, ' ')
    .trim();
  const trimmed = stripTrailingDotsAndSpaces(cleaned);
  return /[\p{L}\p{N}]/u.test(trimmed) ? trimmed : FALLBACK_TITLE;
}

function stripTrailingDotsAndSpaces(text: string): string {
  return text.replace(/[.\s]+$/u, '');
}

function guardReserved(name: string): string {
  const dot = name.indexOf('.');
  const stem = dot < 0 ? name : name.slice(0, dot);
  return RESERVED_STEM.test(stem) ? stem + '_' + name.slice(stem.length) : name;
}

export function exportFileName(title: string, dateIst: string, extension: string): string {
  const suffix = ' ' + dateIst + '.' + extension;
  const cleaned = cleanTitle(title);
  let room = MAX_FILE_NAME - cpLength(suffix);
  for (;;) {
    const stem = stripTrailingDotsAndSpaces(cpCut(cleaned, room).trim()) || FALLBACK_TITLE;
    const name = guardReserved(stem + suffix);
    if (cpLength(name) <= MAX_FILE_NAME || room <= 1) return name;
    room--;
  }
}
