// The Administrators' notification record and the shape every row must have
// before the app uses it.

export interface NotificationRow {
  id: string;
  type: string;
  title: string;
  body: string | null;
  refTable: string | null;
  refId: string | null;
  createdAt: string;
  /** Null while unread. */
  readAt: string | null;
}

/** The columns read for a notification, in the record's order. */
export const NOTIFICATION_COLUMNS = 'id,type,title,body,ref_table,ref_id,created_at,read_at';

export const TITLE_MAX_CHARS = 200;
export const BODY_MAX_CHARS = 2_000;

const TYPE = /^[a-z][a-z0-9_]{1,39}$/;
// Marking read sends the ids back as the database's uuid type; any other id
// would make the whole request fail.
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

const chars = (text: string) => [...text].length;

function isTime(value: unknown): value is string {
  return typeof value === 'string' && value !== '' && !Number.isNaN(Date.parse(value));
}

function optionalText(value: unknown): value is string | null | undefined {
  return value === null || value === undefined || typeof value === 'string';
}

export function isNotificationId(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

/** The notification in a row, or null when the row does not have the record's shape. */
export function notificationOf(value: unknown): NotificationRow | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const row = value as Record<string, unknown>;
  const { id, type, title, body, ref_table: refTable, ref_id: refId, created_at: createdAt, read_at: readAt } = row;
  if (!isNotificationId(id)) return null;
  if (typeof type !== 'string' || !TYPE.test(type)) return null;
  if (typeof title !== 'string' || chars(title) < 1 || chars(title) > TITLE_MAX_CHARS) return null;
  if (!optionalText(body) || (typeof body === 'string' && chars(body) > BODY_MAX_CHARS)) return null;
  if (!optionalText(refTable) || !optionalText(refId)) return null;
  if (!isTime(createdAt)) return null;
  if (readAt !== null && readAt !== undefined && !isTime(readAt)) return null;
  return {
    id,
    type,
    title,
    body: body ?? null,
    refTable: refTable ?? null,
    refId: refId ?? null,
    createdAt,
    readAt: readAt ?? null,
  };
}
