// The company's session settings as this PC uses them from a sign-in on. A
// value that is missing or out of its range takes its default.

import type { SupabaseClient } from '@supabase/supabase-js';

import { DEFAULT_SESSION_SETTINGS, type SessionSettings } from '../app/state';
import type { DocumentType } from '../documents/checks/document_types';

const COLUMNS = 'idle_timeout_min,session_max_hours,allow_copy,allowed_types,upload_max_mb';
const TYPES: readonly DocumentType[] = DEFAULT_SESSION_SETTINGS.allowedTypes;

function whole(value: unknown, min: number, max: number, fallback: number): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= min && value <= max ? value : fallback;
}

function allowedTypes(value: unknown): readonly DocumentType[] {
  if (!Array.isArray(value) || value.length === 0) return DEFAULT_SESSION_SETTINGS.allowedTypes;
  const chosen = new Set<DocumentType>();
  for (const item of value) {
    if (typeof item !== 'string' || !TYPES.includes(item as DocumentType) || chosen.has(item as DocumentType)) {
      return DEFAULT_SESSION_SETTINGS.allowedTypes;
    }
    chosen.add(item as DocumentType);
  }
  return Object.freeze(TYPES.filter((type) => chosen.has(type)));
}

/** The session settings from a `tenant_settings` row (or anything else). */
export function sessionSettingsFrom(row: unknown): SessionSettings {
  const record = typeof row === 'object' && row !== null && !Array.isArray(row) ? (row as Record<string, unknown>) : {};
  const d = DEFAULT_SESSION_SETTINGS;
  return {
    idleTimeoutMin: whole(record.idle_timeout_min, 1, 1_440, d.idleTimeoutMin),
    sessionMaxHours: whole(record.session_max_hours, 1, 72, d.sessionMaxHours),
    allowCopy: typeof record.allow_copy === 'boolean' ? record.allow_copy : d.allowCopy,
    allowedTypes: allowedTypes(record.allowed_types),
    uploadMaxMb: whole(record.upload_max_mb, 1, 1_024, d.uploadMaxMb),
  };
}

/** Reads the settings; an unreadable row gives the defaults. */
export async function readSessionSettings(client: SupabaseClient): Promise<SessionSettings> {
  try {
    const { data, error } = await client.from('tenant_settings').select(COLUMNS).limit(1).maybeSingle();
    return sessionSettingsFrom(error ? null : data);
  } catch {
    return DEFAULT_SESSION_SETTINGS;
  }
}
