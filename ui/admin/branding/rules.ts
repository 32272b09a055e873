// The rules of the company branding: the app name (which also names the
// window, the save panel's folder and the shortcuts on every PC), the company
// name, and the logo, checked by reading the PNG file itself.

import { crc32 } from '../../documents/office/crc32';
import { NOT_ONE_LINE } from '../forms/rules';

export const APP_NAME_ERROR = "Use 2–30 letters, digits, spaces or . - & ' ( ).";
export const COMPANY_NAME_ERROR = 'Please give the company name on one line (up to 120 characters).';
export const LOGO_ERROR = 'The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.';

export const APP_NAME_MIN = 2;
export const APP_NAME_MAX = 30;
export const COMPANY_NAME_MAX = 120;
export const LOGO_MAX_BYTES = 2_097_152;
export const LOGO_MIN_PIXELS = 512;
const PNG_DIMENSION_MAX = 2_147_483_647;

// Letters of every script (with the vowel signs that Devanagari and Telugu
// words are written with), the digits 0-9, and a little punctuation.
const APP_NAME_CHAR = /^[\p{Alphabetic}\u0900-\u097f\u0c00-\u0c7f0-9 .\-&'()]$/u;
const PUNCTUATION = new Set([' ', '.', '-', '&', "'", '(', ')']);
// Windows refuses these as file names whatever follows the dot.
const RESERVED_DEVICE = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;

/** The error of an app name as typed, or null. */
export function appNameError(name: string): string | null {
  const chars = [...name];
  if (chars.length < APP_NAME_MIN || chars.length > APP_NAME_MAX) return APP_NAME_ERROR;
  if (name.startsWith(' ') || name.endsWith(' ')) return APP_NAME_ERROR;
  if (!chars.every((c) => APP_NAME_CHAR.test(c))) return APP_NAME_ERROR;
  if (chars.every((c) => PUNCTUATION.has(c))) return APP_NAME_ERROR;
  const beforeDot = name.split('.', 1)[0]!.trim();
  if (RESERVED_DEVICE.test(beforeDot.replace(/[a-z]/g, (c) => c.toUpperCase()))) return APP_NAME_ERROR;
  return null;
}

/** The company name as it is sent: the typed text without spaces around it. */
export function companyNameOf(typed: string): string {
  return typed.trim();
}

/** The error of a company name as typed, or null: 1 to 120 characters on one line. */
export function companyNameError(typed: string): string | null {
  const name = companyNameOf(typed);
  const length = [...name].length;
  return NOT_ONE_LINE.test(typed) || length < 1 || length > COMPANY_NAME_MAX ? COMPANY_NAME_ERROR : null;
}

// ---- The logo ----------------------------------------------------------------------

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export type LogoCheck = { ok: true; width: number; height: number } | { ok: false; error: string };

const refused: LogoCheck = { ok: false, error: LOGO_ERROR };

/**
 * Checks a logo file: at most 2 MB, the PNG signature, chunks that follow each
 * other to the end of the file with their checksums, `IHDR` first and `IEND`
 * last, and a size from the header of at least 512 × 512 pixels. A file that
 * is cut short or has anything after `IEND` is refused.
 */
export function checkLogo(bytes: Uint8Array): LogoCheck {
  if (bytes.length > LOGO_MAX_BYTES || bytes.length < PNG_SIGNATURE.length) return refused;
  if (!PNG_SIGNATURE.every((b, i) => bytes[i] === b)) return refused;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = PNG_SIGNATURE.length;
  let first = true;
  let width = 0;
  let height = 0;
  while (at < bytes.length) {
    if (bytes.length - at < 12) return refused;
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const end = at + 12 + length;
    if (length > 0x7fffffff || end > bytes.length) return refused;
    if (view.getUint32(end - 4) !== crc32(bytes.subarray(at + 4, end - 4))) return refused;
    if (first) {
      if (type !== 'IHDR' || length !== 13) return refused;
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      first = false;
    } else if (type === 'IHDR') {
      return refused;
    }
    if (type === 'IEND') {
      if (end !== bytes.length || length !== 0) return refused;
      if (width < 1 || height < 1 || width > PNG_DIMENSION_MAX || height > PNG_DIMENSION_MAX) return refused;
      if (width < LOGO_MIN_PIXELS || height < LOGO_MIN_PIXELS) return refused;
      return { ok: true, width, height };
    }
    at = end;
  }
  return refused;
}

// ---- The form ----------------------------------------------------------------------

export type LogoChoice = 'keep' | 'upload' | 'builtin';

export interface CurrentBranding {
  companyName: string;
  appDisplayName: string;
  logoVersion: number;
  /** The app name before the last change, when there is earlier branding to go back to. */
  previousAppName: string | null;
  hasPrevious: boolean;
  updatedAt: Date | null;
}

export interface ChosenLogo {
  fileName: string;
  width: number;
  height: number;
  bytes: Uint8Array;
}

export interface BrandingForm {
  appName: string;
  companyName: string;
  logo: LogoChoice;
  /** The PNG chosen for "Upload a new logo", once it passed the logo rule. */
  chosen: ChosenLogo | null;
}

export function formOf(current: CurrentBranding): BrandingForm {
  return { appName: current.appDisplayName, companyName: current.companyName, logo: 'keep', chosen: null };
}

export interface BrandingErrors {
  appName?: string;
  companyName?: string;
}

export function brandingErrors(form: BrandingForm): BrandingErrors {
  const errors: BrandingErrors = {};
  const app = appNameError(form.appName);
  const company = companyNameError(form.companyName);
  if (app) errors.appName = app;
  if (company) errors.companyName = company;
  return errors;
}

/** Whether applying would change anything: a name, a new logo, or going back to the built-in logo. */
export function brandingChanged(form: BrandingForm, current: CurrentBranding): boolean {
  return (
    form.appName !== current.appDisplayName ||
    companyNameOf(form.companyName) !== current.companyName ||
    form.logo === 'upload' ||
    (form.logo === 'builtin' && current.logoVersion !== 0)
  );
}

/** "Apply branding" is offered: valid fields, a chosen logo when one is asked for, and a change. */
export function canApply(form: BrandingForm, current: CurrentBranding): boolean {
  if (Object.keys(brandingErrors(form)).length > 0) return false;
  if (form.logo === 'upload' && form.chosen === null) return false;
  return brandingChanged(form, current);
}

/** The logo version `applyBranding` sends: the prepared one for a new logo, the current one kept, 0 for the built-in. */
export function logoVersionToSend(form: BrandingForm, current: CurrentBranding, prepared: number | null): number {
  if (form.logo === 'upload') {
    if (prepared === null) throw new Error('a new logo needs its prepared version');
    return prepared;
  }
  return form.logo === 'builtin' ? 0 : current.logoVersion;
}
