// The seven tabs of Activity & Audit: the table each reads, its fixed filter,
// its filters, its search columns, and the columns it shows and exports.

import { domainView } from '../../catalogue/catalogue';
import { reasonText, STAGE_LABELS } from './reasons';
import { istTimeCell } from './filters';

export type AuditTabKey = 'logins' | 'prompts' | 'uploads' | 'exports' | 'blocked' | 'admin_actions' | 'deletions';

export interface Choice {
  value: string;
  label: string;
}

export type Row = Record<string, unknown>;
export type Cell = string | number;

/** What the cells need besides the row: names of people and PCs, and a question's result. */
export interface RowContext {
  userName(id: unknown): string;
  pcName(id: unknown): string;
  /** The `prompt_result` row of a question, when it has one. */
  result(promptId: unknown): Row | null;
}

export interface AuditColumn {
  header: string;
  cell(row: Row, context: RowContext): Cell;
  /** Numbers are right-aligned and kept as numbers in workbooks. */
  numeric?: boolean;
}

export interface AuditTab {
  key: AuditTabKey;
  label: string;
  table: string;
  /** The columns read from the table. */
  select: string;
  /** A filter every query of the tab holds: column equals value. */
  fixed?: { column: string; value: string };
  /** The column of the person, and the filter's label. */
  person: { column: string; label: 'User' | 'Administrator' };
  hasDomain: boolean;
  event?: { column: string; label: 'Event' | 'Action group' | 'Table'; choices: readonly Choice[]; prefix?: boolean };
  searchIn: readonly string[];
  /** Its rows are questions whose results (provider, tokens, cost) are read beside them. */
  withResults?: boolean;
  columns: readonly AuditColumn[];
}

export const SIGN_IN_EVENTS: readonly Choice[] = [
  { value: 'success', label: 'Signed in' },
  { value: 'fail', label: 'Wrong password' },
  { value: 'locked', label: 'Account locked' },
  { value: 'refused', label: 'Sign-in refused' },
  { value: 'logout', label: 'Signed out' },
  { value: 'timeout', label: 'Session timed out' },
  { value: 'forced_logout', label: 'Signed out by an Administrator' },
  { value: 'recovery_used', label: 'Recovery code used' },
  { value: 'level2_ok', label: 'Level-2 password correct' },
  { value: 'level2_fail', label: 'Level-2 password wrong' },
  { value: 'level2_locked', label: 'Uploads locked (Level-2)' },
];

export const DECISIONS: readonly Choice[] = [
  { value: 'allowed', label: 'Answered' },
  { value: 'blocked', label: 'Refused' },
  { value: 'clarify', label: 'Clarifying question' },
];

export const STAGES: readonly Choice[] = Object.entries(STAGE_LABELS).map(([value, label]) => ({ value, label }));

export const EXPORT_TYPES: readonly Choice[] = ['docx', 'xlsx', 'pptx', 'pdf', 'png', 'svg', 'jpg', 'eml', 'txt', 'csv'].map((value) => ({
  value,
  label: value.toUpperCase(),
}));

export const ACTION_GROUPS: readonly Choice[] = [
  { value: 'users.', label: 'Users' },
  { value: 'keys.', label: 'API keys' },
  { value: 'settings.', label: 'Settings' },
  { value: 'audit.', label: 'Audit (exports, opened files)' },
  { value: 'delete.', label: 'Deletions' },
  { value: 'recovery.', label: 'Recovery codes' },
  { value: 'break_glass.', label: 'Break-glass' },
  { value: 'purge.', label: 'Nightly clean-up' },
];

export const RECORD_TABLES: readonly Choice[] = [
  { value: 'login_events', label: 'Sign-ins' },
  { value: 'prompt_log', label: 'Prompts' },
  { value: 'prompt_result', label: 'Prompt results' },
  { value: 'upload_log', label: 'Uploads' },
  { value: 'export_log', label: 'Downloads' },
  { value: 'answer_store', label: 'Stored answers' },
  { value: 'usage_daily', label: 'Daily usage' },
  { value: 'notifications', label: 'Notifications' },
];

const ROLES: Readonly<Record<string, string>> = { user: 'User', admin: 'Admin', backup_admin: 'Backup Admin' };

const UPLOAD_TYPES: Readonly<Record<string, string>> = {
  'application/pdf': 'PDF',
  'application/vnd.openxmlformats-officedocument.wordprocessingml.document': 'Word',
  'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet': 'Excel',
  'application/vnd.openxmlformats-officedocument.presentationml.presentation': 'PowerPoint',
  'text/plain': 'Text',
  'text/csv': 'CSV',
  'image/png': 'PNG image',
  'image/jpeg': 'JPEG image',
};

export const NONE = '—';

function labelOf(choices: readonly Choice[], value: unknown): string {
  if (typeof value !== 'string' || value === '') return NONE;
  return choices.find((choice) => choice.value === value)?.label ?? value;
}

function text(value: unknown): string {
  if (typeof value === 'string') return value === '' ? NONE : value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return NONE;
}

/** A number the database sent as a number or as numeric text (bigint, numeric); else "—". */
function num(value: unknown): Cell {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && /^-?\d+(\.\d+)?$/.test(value)) return Number(value);
  return NONE;
}

function json(value: unknown): string {
  if (value === null || value === undefined) return NONE;
  return JSON.stringify(value);
}

/** The time of a row (its `created_at`) as DD-MM-YYYY HH:MM:SS in IST. */
export function timeCell(row: Row): string {
  const ms = typeof row.created_at === 'string' ? Date.parse(row.created_at) : NaN;
  return Number.isNaN(ms) ? NONE : istTimeCell(new Date(ms));
}

function domainCell(row: Row): string {
  const id = row.domain_id;
  if (typeof id !== 'string' || id === '') return NONE;
  return domainView(id)?.name ?? id;
}

const TIME: AuditColumn = { header: 'Time', cell: timeCell };
const USER: AuditColumn = { header: 'User', cell: (row, ctx) => ctx.userName(row.user_id) };
const DOMAIN: AuditColumn = { header: 'Domain', cell: domainCell };
const ADMINISTRATOR: AuditColumn = {
  header: 'Administrator',
  cell: (row, ctx) => (typeof row.admin_id === 'string' && row.admin_id !== '' ? ctx.userName(row.admin_id) : 'System'),
};
const STAGE: AuditColumn = { header: 'Stage', cell: (row) => labelOf(STAGES, row.decision_stage) };
const REASON_OF_DECISION: AuditColumn = {
  header: 'Reason',
  cell: (row) => reasonText(row.decision_stage as string | null, row.decision_reason as string | null),
};
const PROMPT: AuditColumn = { header: 'Prompt', cell: (row) => text(row.prompt_text) };
const resultCell = (key: string, numeric = false): AuditColumn['cell'] => (row, ctx) => {
  const result = ctx.result(row.id);
  if (!result) return NONE;
  return numeric ? num(result[key]) : text(result[key]);
};

const PROMPT_SELECT = 'id,created_at,user_id,role,domain_id,decision,decision_stage,decision_reason,prompt_text,prompt_chars';

export const AUDIT_TABS: readonly AuditTab[] = [
  {
    key: 'logins',
    label: 'Logins',
    table: 'login_events',
    select: 'id,created_at,user_id,username_attempted,domain_id,event,device_id,device_name,app_version',
    person: { column: 'user_id', label: 'User' },
    hasDomain: true,
    event: { column: 'event', label: 'Event', choices: SIGN_IN_EVENTS },
    searchIn: ['username_attempted', 'device_name'],
    columns: [
      TIME,
      USER,
      { header: 'Username typed', cell: (row) => text(row.username_attempted) },
      DOMAIN,
      { header: 'Event', cell: (row) => labelOf(SIGN_IN_EVENTS, row.event) },
      { header: 'PC name', cell: (row) => text(row.device_name) },
      { header: 'App version', cell: (row) => text(row.app_version) },
    ],
  },
  {
    key: 'prompts',
    label: 'Prompts',
    table: 'prompt_log',
    select: PROMPT_SELECT,
    person: { column: 'user_id', label: 'User' },
    hasDomain: true,
    event: { column: 'decision', label: 'Event', choices: DECISIONS },
    searchIn: ['prompt_text'],
    withResults: true,
    columns: [
      TIME,
      USER,
      { header: 'Role', cell: (row) => (typeof row.role === 'string' ? (ROLES[row.role] ?? row.role) : NONE) },
      DOMAIN,
      { header: 'Decision', cell: (row) => labelOf(DECISIONS, row.decision) },
      STAGE,
      REASON_OF_DECISION,
      PROMPT,
      { header: 'Characters', cell: (row) => num(row.prompt_chars), numeric: true },
      { header: 'Provider', cell: resultCell('provider') },
      { header: 'Model', cell: resultCell('model') },
      { header: 'Input tokens', cell: resultCell('input_tokens', true), numeric: true },
      { header: 'Output tokens', cell: resultCell('output_tokens', true), numeric: true },
      { header: 'Cost (US$)', cell: resultCell('est_cost', true), numeric: true },
      { header: 'Status', cell: resultCell('status') },
      { header: 'Answer SHA-256', cell: resultCell('answer_sha256') },
    ],
  },
  {
    key: 'uploads',
    label: 'Uploads',
    table: 'upload_log',
    select: 'id,created_at,user_id,domain_id,device_id,file_name,mime_type,size_bytes,sha256,storage_path,reason,description',
    person: { column: 'user_id', label: 'User' },
    hasDomain: true,
    searchIn: ['file_name', 'reason', 'description'],
    columns: [
      TIME,
      USER,
      DOMAIN,
      { header: 'File', cell: (row) => text(row.file_name) },
      { header: 'Type', cell: (row) => (typeof row.mime_type === 'string' ? (UPLOAD_TYPES[row.mime_type] ?? row.mime_type) : NONE) },
      { header: 'Size (bytes)', cell: (row) => num(row.size_bytes), numeric: true },
      { header: 'SHA-256', cell: (row) => text(row.sha256) },
      { header: 'Reason', cell: (row) => text(row.reason) },
      { header: 'Description', cell: (row) => text(row.description) },
      { header: 'PC', cell: (row, ctx) => ctx.pcName(row.device_id) },
    ],
  },
  {
    key: 'exports',
    label: 'Exports',
    table: 'export_log',
    select: 'id,created_at,user_id,domain_id,export_type,file_name,sha256,prompt_id',
    person: { column: 'user_id', label: 'User' },
    hasDomain: true,
    event: { column: 'export_type', label: 'Event', choices: EXPORT_TYPES },
    searchIn: ['file_name'],
    columns: [
      TIME,
      USER,
      DOMAIN,
      { header: 'Type', cell: (row) => (typeof row.export_type === 'string' ? row.export_type.toUpperCase() : NONE) },
      { header: 'File', cell: (row) => text(row.file_name) },
      { header: 'SHA-256', cell: (row) => text(row.sha256) },
      { header: 'Prompt ID', cell: (row) => text(row.prompt_id) },
    ],
  },
  {
    key: 'blocked',
    label: 'Blocked',
    table: 'prompt_log',
    select: PROMPT_SELECT,
    fixed: { column: 'decision', value: 'blocked' },
    person: { column: 'user_id', label: 'User' },
    hasDomain: true,
    event: { column: 'decision_stage', label: 'Event', choices: STAGES },
    searchIn: ['prompt_text'],
    columns: [TIME, USER, DOMAIN, STAGE, REASON_OF_DECISION, PROMPT],
  },
  {
    key: 'admin_actions',
    label: 'Admin actions',
    table: 'admin_actions',
    select: 'id,created_at,admin_id,action,target_type,target_id,details,reason',
    person: { column: 'admin_id', label: 'Administrator' },
    hasDomain: false,
    event: { column: 'action', label: 'Action group', choices: ACTION_GROUPS, prefix: true },
    searchIn: ['action', 'reason'],
    columns: [
      TIME,
      ADMINISTRATOR,
      { header: 'Action', cell: (row) => text(row.action) },
      {
        header: 'Target',
        cell: (row) => {
          const parts = [row.target_type, row.target_id].filter((part): part is string => typeof part === 'string' && part !== '');
          return parts.length === 0 ? NONE : parts.join(' ');
        },
      },
      { header: 'Details', cell: (row) => json(row.details) },
      { header: 'Reason', cell: (row) => text(row.reason) },
    ],
  },
  {
    key: 'deletions',
    label: 'Deletions',
    table: 'deletion_log',
    select: 'id,created_at,admin_id,table_name,filter,deleted_count,reason',
    person: { column: 'admin_id', label: 'Administrator' },
    hasDomain: false,
    event: { column: 'table_name', label: 'Table', choices: RECORD_TABLES },
    searchIn: ['reason'],
    columns: [
      TIME,
      ADMINISTRATOR,
      { header: 'Table', cell: (row) => labelOf(RECORD_TABLES, row.table_name) },
      { header: 'Filter', cell: (row) => json(row.filter) },
      { header: 'Records', cell: (row) => num(row.deleted_count), numeric: true },
      { header: 'Reason', cell: (row) => text(row.reason) },
    ],
  },
];

export function auditTab(key: AuditTabKey): AuditTab {
  return AUDIT_TABS.find((tab) => tab.key === key)!;
}

/** The label of the tab's event filter value, for the filter lines of an export. */
export function eventLabel(tab: AuditTab, value: string | null): string {
  if (!value || !tab.event) return 'All';
  return labelOf(tab.event.choices, value);
}
