// The rules of the security settings: each number's range, the idle time-out
// within the maximum session, at least one file type, the approved-PCs rule
// only from an approved PC, and the sentences that list a change.

import { documentTypes, type DocumentType } from '../../documents/checks/document_types';
import { formatCount, parseWholeNumber, wholeNumberError, type WholeNumberRange } from '../forms/rules';

export interface SecuritySettings {
  lockout_threshold: number;
  idle_timeout_min: number;
  session_max_hours: number;
  allow_copy: boolean;
  upload_max_mb: number;
  allowed_types: DocumentType[];
  admin_approved_pcs_only: boolean;
}

export const DEFAULT_SECURITY: SecuritySettings = {
  lockout_threshold: 5,
  idle_timeout_min: 15,
  session_max_hours: 12,
  allow_copy: false,
  upload_max_mb: 50,
  allowed_types: documentTypes.map((t) => t.type),
  admin_approved_pcs_only: false,
};

/** The form as typed: numbers are text until they are checked. */
export interface SecurityForm {
  lockout_threshold: string;
  idle_timeout_min: string;
  session_max_hours: string;
  allow_copy: boolean;
  upload_max_mb: string;
  allowed_types: DocumentType[];
  admin_approved_pcs_only: boolean;
}

type NumberKey = 'lockout_threshold' | 'idle_timeout_min' | 'session_max_hours' | 'upload_max_mb';

export const NUMBER_RANGES: Readonly<Record<NumberKey, WholeNumberRange>> = {
  lockout_threshold: { min: 3, max: 20 },
  idle_timeout_min: { min: 1, max: 1_440, unit: 'minutes' },
  session_max_hours: { min: 1, max: 72, unit: 'hours' },
  upload_max_mb: { min: 1, max: 1_024 },
};

export const NOT_APPROVED_MESSAGE = 'Approve this PC for Admin sign-in first.';
export const NO_TYPE_MESSAGE = 'Choose at least one file type.';

export function idleTooLongMessage(sessionMaxHours: number): string {
  return `The idle timeout cannot be longer than the maximum session (${formatCount(sessionMaxHours * 60)} minutes).`;
}

const TYPE_ORDER = documentTypes.map((t) => t.type);

/** The types of a row, each once, in the app's order; null when the value is not a list of known types. */
export function typesOf(value: unknown): DocumentType[] | null {
  if (!Array.isArray(value)) return null;
  if (!value.every((v) => TYPE_ORDER.includes(v as DocumentType))) return null;
  return TYPE_ORDER.filter((t) => value.includes(t));
}

/** The settings of a `tenant_settings` row; a missing or unreadable value takes its default. */
export function securitySettingsOf(row: Record<string, unknown> | null): SecuritySettings {
  const number = (key: NumberKey) => {
    const value = row?.[key];
    const range = NUMBER_RANGES[key];
    return typeof value === 'number' && Number.isInteger(value) && value >= range.min && value <= range.max ? value : DEFAULT_SECURITY[key];
  };
  const flag = (key: 'allow_copy' | 'admin_approved_pcs_only') =>
    typeof row?.[key] === 'boolean' ? (row[key] as boolean) : DEFAULT_SECURITY[key];
  const types = typesOf(row?.allowed_types);
  return {
    lockout_threshold: number('lockout_threshold'),
    idle_timeout_min: number('idle_timeout_min'),
    session_max_hours: number('session_max_hours'),
    allow_copy: flag('allow_copy'),
    upload_max_mb: number('upload_max_mb'),
    allowed_types: types && types.length > 0 ? types : DEFAULT_SECURITY.allowed_types,
    admin_approved_pcs_only: flag('admin_approved_pcs_only'),
  };
}

export function formOf(settings: SecuritySettings): SecurityForm {
  return {
    lockout_threshold: String(settings.lockout_threshold),
    idle_timeout_min: String(settings.idle_timeout_min),
    session_max_hours: String(settings.session_max_hours),
    allow_copy: settings.allow_copy,
    upload_max_mb: String(settings.upload_max_mb),
    allowed_types: [...settings.allowed_types],
    admin_approved_pcs_only: settings.admin_approved_pcs_only,
  };
}

export type SecurityErrors = Partial<Record<keyof SecurityForm, string>>;

export interface SecurityContext {
  /** The rule as saved: switching it on is what needs an approved PC. */
  savedApprovedPcsOnly: boolean;
  /** Whether the PC in use is approved for Admin sign-in. */
  thisPcApproved: boolean;
}

export function securityErrors(form: SecurityForm, context: SecurityContext): SecurityErrors {
  const errors: SecurityErrors = {};
  for (const key of Object.keys(NUMBER_RANGES) as NumberKey[]) {
    const error = wholeNumberError(form[key], NUMBER_RANGES[key]);
    if (error) errors[key] = error;
  }
  if (!errors.idle_timeout_min && !errors.session_max_hours) {
    const idle = parseWholeNumber(form.idle_timeout_min)!;
    const hours = parseWholeNumber(form.session_max_hours)!;
    if (idle > hours * 60) errors.idle_timeout_min = idleTooLongMessage(hours);
  }
  if (form.allowed_types.length === 0) errors.allowed_types = NO_TYPE_MESSAGE;
  if (form.admin_approved_pcs_only && !context.savedApprovedPcsOnly && !context.thisPcApproved) {
    errors.admin_approved_pcs_only = NOT_APPROVED_MESSAGE;
  }
  return errors;
}

/** The settings of a form without errors. */
export function settingsOf(form: SecurityForm): SecuritySettings {
  return {
    lockout_threshold: parseWholeNumber(form.lockout_threshold)!,
    idle_timeout_min: parseWholeNumber(form.idle_timeout_min)!,
    session_max_hours: parseWholeNumber(form.session_max_hours)!,
    allow_copy: form.allow_copy,
    upload_max_mb: parseWholeNumber(form.upload_max_mb)!,
    allowed_types: TYPE_ORDER.filter((t) => form.allowed_types.includes(t)),
    admin_approved_pcs_only: form.admin_approved_pcs_only,
  };
}

const onOff = (value: boolean) => (value ? 'ON' : 'OFF');
const typeNames = (types: readonly DocumentType[]) =>
  types.map((t) => documentTypes.find((info) => info.type === t)!.label).join(', ');

/** One sentence per changed value, the old value after "now". */
export function changeSentences(old: SecuritySettings, next: SecuritySettings): string[] {
  const sentences: string[] = [];
  if (next.lockout_threshold !== old.lockout_threshold) {
    sentences.push(`Lock an account after ${formatCount(next.lockout_threshold)} wrong passwords (now ${formatCount(old.lockout_threshold)}).`);
  }
  if (next.idle_timeout_min !== old.idle_timeout_min) {
    sentences.push(`Sign out after ${formatCount(next.idle_timeout_min)} minutes of inactivity (now ${formatCount(old.idle_timeout_min)}).`);
  }
  if (next.session_max_hours !== old.session_max_hours) {
    sentences.push(`End a session after ${formatCount(next.session_max_hours)} hours at most (now ${formatCount(old.session_max_hours)}).`);
  }
  if (next.allow_copy !== old.allow_copy) {
    sentences.push(`Allow copying answer text: ${onOff(next.allow_copy)} (now ${onOff(old.allow_copy)}).`);
  }
  if (next.upload_max_mb !== old.upload_max_mb) {
    sentences.push(`Refuse uploads larger than ${formatCount(next.upload_max_mb)} MB (now ${formatCount(old.upload_max_mb)} MB).`);
  }
  if (next.allowed_types.join(',') !== old.allowed_types.join(',')) {
    sentences.push(`Allow the file types ${typeNames(next.allowed_types)} (now ${typeNames(old.allowed_types)}).`);
  }
  if (next.admin_approved_pcs_only !== old.admin_approved_pcs_only) {
    sentences.push(`Admin sign-in only from approved PCs: ${onOff(next.admin_approved_pcs_only)} (now ${onOff(old.admin_approved_pcs_only)}).`);
  }
  return sentences;
}

/** The `setSecurity` fields of the settings. */
export function securityRequest(settings: SecuritySettings, reason: string): Record<string, unknown> {
  return {
    lockoutThreshold: settings.lockout_threshold,
    idleTimeoutMin: settings.idle_timeout_min,
    sessionMaxHours: settings.session_max_hours,
    allowCopy: settings.allow_copy,
    uploadMaxMb: settings.upload_max_mb,
    allowedTypes: settings.allowed_types,
    adminApprovedPcsOnly: settings.admin_approved_pcs_only,
    reason,
  };
}
