// The rows of History as read from the company server: their shape, the words
// they are shown with (decision badges, type labels, sizes, India time) and
// the day groups they are listed in.

import type { DocumentType } from '../documents/checks/document_types';
import { uploadTypeOf } from '../preview/prepare_upload';

export interface PromptRow {
  id: string;
  text: string;
  createdAt: string;
  /** `createdAt` in milliseconds since 1970. */
  createdMs: number;
  decision: string | null;
}

export interface UploadRow {
  id: string;
  fileName: string;
  mimeType: string;
  sizeBytes: number;
  sha256: string;
  storagePath: string;
  reason: string;
  description: string;
  createdAt: string;
  createdMs: number;
}

type Fields = Record<string, unknown>;

function fieldsOf(value: unknown): Fields | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Fields) : null;
}

function nonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

/** Milliseconds of a time text, or null when it is not a time. */
function timeOf(value: unknown): number | null {
  if (!nonEmptyText(value)) return null;
  const ms = Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** A prompt-log row, or null when its id, text or time is missing. */
export function promptRowOf(value: unknown): PromptRow | null {
  const row = fieldsOf(value);
  if (!row) return null;
  const { id, prompt_text: text, created_at: createdAt, decision } = row;
  const createdMs = timeOf(createdAt);
  if (!nonEmptyText(id) || !nonEmptyText(text) || createdMs === null) return null;
  return { id, text, createdAt: createdAt as string, createdMs, decision: typeof decision === 'string' ? decision : null };
}

/** A size in bytes: a whole number above 0, given as a number or as its digits. */
export function sizeOf(value: unknown): number | null {
  const size = typeof value === 'number' ? value : typeof value === 'string' && /^[0-9]{1,16}$/.test(value) ? Number(value) : NaN;
  return Number.isSafeInteger(size) && size > 0 ? size : null;
}

function optionalText(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** An upload-log row, or null when any field it needs is missing or malformed. */
export function uploadRowOf(value: unknown): UploadRow | null {
  const row = fieldsOf(value);
  if (!row) return null;
  const { id, file_name: fileName, mime_type: mimeType, sha256, storage_path: storagePath, created_at: createdAt } = row;
  const sizeBytes = sizeOf(row.size_bytes);
  const createdMs = timeOf(createdAt);
  if (!nonEmptyText(id) || !nonEmptyText(fileName) || !nonEmptyText(mimeType)) return null;
  if (!nonEmptyText(sha256) || !nonEmptyText(storagePath) || sizeBytes === null || createdMs === null) return null;
  return {
    id,
    fileName,
    mimeType,
    sizeBytes,
    sha256,
    storagePath,
    reason: optionalText(row.reason),
    description: optionalText(row.description),
    createdAt: createdAt as string,
    createdMs,
  };
}

/** The rows of an answer that have the right shape; the others are left out. */
export function rowsOf<T>(data: unknown, parse: (value: unknown) => T | null): T[] {
  if (!Array.isArray(data)) return [];
  return data.map(parse).filter((row): row is T => row !== null);
}

// ---- Words ----------------------------------------------------------------------

const DECISION_BADGES: Readonly<Record<string, string>> = Object.freeze({
  allowed: 'Answered',
  blocked: 'Outside domain',
  clarify: 'Asked for detail',
});

/** The badge of a prompt's decision; none for a decision this app does not know. */
export function decisionBadge(decision: string | null): string | null {
  return decision !== null && Object.hasOwn(DECISION_BADGES, decision) ? DECISION_BADGES[decision]! : null;
}

const TYPE_LABELS: Readonly<Record<DocumentType, string>> = Object.freeze({
  pdf: 'PDF',
  docx: 'Word',
  xlsx: 'Excel',
  pptx: 'PowerPoint',
  txt: 'Text',
  csv: 'CSV',
  png: 'PNG image',
  jpg: 'JPEG image',
});

/** What an upload is, by its extension and MIME type; `previewable` is false for an unknown type. */
export function uploadType(row: Pick<UploadRow, 'fileName' | 'mimeType'>): { label: string; previewable: boolean } {
  const type = uploadTypeOf(row.fileName, row.mimeType);
  return type === null ? { label: row.mimeType, previewable: false } : { label: TYPE_LABELS[type], previewable: true };
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** A size as History shows it. */
export function uploadSizeText(bytes: number): string {
  if (bytes < KIB) return `${bytes} bytes`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}

// ---- India time -----------------------------------------------------------------

const IST_OFFSET_MS = 19_800_000;

function istParts(ms: number): Date {
  return new Date(ms + IST_OFFSET_MS);
}

const two = (n: number) => String(n).padStart(2, '0');

/** The day of a moment in India time, as DD-MM-YYYY. */
export function istDay(ms: number): string {
  const d = istParts(ms);
  return `${two(d.getUTCDate())}-${two(d.getUTCMonth() + 1)}-${d.getUTCFullYear()}`;
}

/** The time of a moment in India time, as HH:MM IST. */
export function istTime(ms: number): string {
  const d = istParts(ms);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())} IST`;
}

export interface DayGroup<T> {
  day: string;
  rows: T[];
}

/** Rows grouped by their day in India time, newest day and newest row first. */
export function groupByIstDay<T extends { createdMs: number }>(rows: readonly T[]): DayGroup<T>[] {
  const sorted = [...rows].sort((a, b) => b.createdMs - a.createdMs);
  const groups: DayGroup<T>[] = [];
  for (const row of sorted) {
    const day = istDay(row.createdMs);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.rows.push(row);
    else groups.push({ day, rows: [row] });
  }
  return groups;
}

// ---- Search -----------------------------------------------------------------------

/** The search text as it is matched: trimmed and in lower case. */
export function searchKey(text: string): string {
  return text.trim().toLowerCase();
}

/** A case-insensitive pattern matching rows that contain `key`, its wildcard signs taken literally. */
export function containsPattern(key: string): string {
  return `%${key.replace(/[\\%_]/g, (sign) => `\\${sign}`)}%`;
}

export function promptMatches(row: PromptRow, key: string): boolean {
  return key === '' || row.text.toLowerCase().includes(key);
}

export function uploadMatches(row: UploadRow, key: string): boolean {
  if (key === '') return true;
  return [row.fileName, row.reason, row.description].some((text) => text.toLowerCase().includes(key));
}

/** Adds a page to the rows held, leaving out rows already held (a row may move across a page edge). */
export function appendPage<T extends { id: string }>(held: readonly T[], page: readonly T[]): T[] {
  const ids = new Set(held.map((row) => row.id));
  return [...held, ...page.filter((row) => !ids.has(row.id))];
}
