// The font of the files a person creates in the chat: chosen per person on
// this PC and kept in the web view's storage under a key derived from the
// profile id, so the id itself is not written there.

import { sha256Hex } from '../sha256';
import { DEFAULT_FONT, type ExportFont } from './context';

export const EXPORT_FONT_CHOICES: readonly ExportFont[] = Object.freeze([
  'Calibri',
  'Arial',
  'Times New Roman',
  'Cambria',
  'Georgia',
  'Garamond',
  'Book Antiqua',
  'Verdana',
  'Tahoma',
  'Segoe UI',
  'Century Gothic',
  'Courier New',
] as ExportFont[]);

export const EXPORT_FONT_KEY_PREFIX = 'crv.exportFont.v2.';
const KEY_SEED = 'crv-export-font|';

export type FontStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The storage key of a person's font: the prefix and 32 hexadecimal characters of a SHA-256. */
export async function exportFontKey(profileId: string): Promise<string> {
  return EXPORT_FONT_KEY_PREFIX + (await sha256Hex(KEY_SEED + profileId)).slice(0, 32);
}

/** A stored value as a font: one of the choices exactly, else the default. */
export function fontOfStored(value: string | null): ExportFont {
  return (EXPORT_FONT_CHOICES as readonly string[]).includes(value ?? '') ? (value as ExportFont) : DEFAULT_FONT;
}

/** The person's font; the default when none is stored or the storage cannot be read. */
export async function readExportFont(profileId: string, storage: FontStorage | null): Promise<ExportFont> {
  if (storage === null) return DEFAULT_FONT;
  const key = await exportFontKey(profileId);
  try {
    return fontOfStored(storage.getItem(key));
  } catch {
    return DEFAULT_FONT;
  }
}

/** Keeps the person's font; false when it is not one of the choices or the storage refuses it. */
export async function saveExportFont(profileId: string, font: string, storage: FontStorage | null): Promise<boolean> {
  if (storage === null || !(EXPORT_FONT_CHOICES as readonly string[]).includes(font)) return false;
  const key = await exportFontKey(profileId);
  try {
    storage.setItem(key, font);
    return true;
  } catch {
    return false;
  }
}
