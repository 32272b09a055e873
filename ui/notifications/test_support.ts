// Helpers for the notifications' tests: a company server whose REST interface
// keeps a table of notifications in memory behind a real Supabase client (the
// app's connection and request rule), a live feed the test drives, and
// system notices the test watches.


import { initialAppState, type AppState, type Profile } from '../app/state';
import { createStore, type Store } from '../app/store';
import { ServerConnection } from '../server/connection';
import { fakeNetwork, supabaseOverNetwork } from '../server/test_support';
import type { NotificationFeed } from './notifications';
import type { NoticePermission, SystemNotices } from './system_notice';

export const ADMIN: Profile = { id: 'admin-1', username: 'ravi', displayName: 'Ravi', role: 'admin', domainId: null };
export const USER: Profile = { id: 'user-1', username: 'asha', displayName: 'Asha', role: 'user', domainId: 'QQV' };

/** The store of an Administrator in the app. */
export function adminStore(): Store<AppState> {
  return createStore<AppState>({ ...initialAppState(), phase: 'app', profile: ADMIN });
}

/** A notification row as the server sends it; the id is a UUID made from `n`. */
export function notificationRow(n: number, fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: `00000000-0000-4000-8000-${n.toString(16).padStart(12, '0')}`,
    type: 'upload',
    title: `Upload ${n}`,
    body: null,
    ref_table: 'upload_log',
    ref_id: String(n),
    created_at: new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString(),
    read_at: null,
    ...fields,
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((ok) => {
    resolve = ok;
  });
  return { promise, resolve };
}

export interface RestCall {
  method: string;
  /** The table or function after /rest/v1/. */
  path: string;
  params: URLSearchParams;
  body: unknown;
}

/** A count the test answers itself: a number, or `'fail'` for a server error. */
export type HeldCount = Deferred<number | 'fail'>;

/**
 * The company server's notifications: the table, what the REST interface was
 * asked, and switches for failures and for counts that answer when the test
 * says.
 */
export class FakeNotificationServer {
  rows: Array<Record<string, unknown>> = [];
  readonly calls: RestCall[] = [];
  /** Every request fails as it does when the server cannot be reached. */
  down = false;
  /** Answers with this status and an error body instead. */
  failWith: number | null = null;
  /** While true, each count waits in `heldCounts` for the test's answer. */
  holdCounts = false;
  readonly heldCounts: HeldCount[] = [];
  readonly connection: ServerConnection;

  constructor() {
    const network = fakeNetwork((url, init) => this.answer(url, init));
    this.connection = supabaseOverNetwork(network);
  }

  unread(count: number, from = 1): void {
    for (let n = from; n < from + count; n += 1) this.rows.push(notificationRow(n));
  }

  unreadCount(): number {
    return this.rows.filter((row) => row.read_at === null).length;
  }

  /** The requests that counted the unread. */
  countCalls(): RestCall[] {
    return this.calls.filter((call) => call.method === 'HEAD');
  }

  markCalls(): string[][] {
    return this.calls.filter((call) => call.path === 'rpc/mark_notifications_read').map((call) => (call.body as { p_ids: string[] }).p_ids);
  }

  private async answer(url: string, init: RequestInit): Promise<Response> {
    const parsed = new URL(url);
    const call: RestCall = {
      method: init.method ?? 'GET',
      path: parsed.pathname.replace(/^\/rest\/v1\//, ''),
      params: parsed.searchParams,
      body: typeof init.body === 'string' ? JSON.parse(init.body) : null,
    };
    this.calls.push(call);
    if (call.method === 'HEAD' && this.holdCounts) {
      const held: HeldCount = deferred();
      this.heldCounts.push(held);
      const answer = await held.promise;
      if (answer === 'fail') return new Response(null, { status: 500 });
      return new Response(null, { status: 200, headers: { 'content-range': `*/${answer}` } });
    }
    if (this.down) throw new TypeError('fetch failed');
    if (this.failWith !== null) return json({ code: 'XX000', message: 'failed' }, this.failWith);
    if (call.path === 'rpc/mark_notifications_read') return json(this.mark((call.body as { p_ids: string[] }).p_ids));
    if (call.path !== 'notifications') return json({ message: 'not found' }, 404);
    const unreadOnly = call.params.get('read_at') === 'is.null';
    let rows = unreadOnly ? this.rows.filter((row) => row.read_at === null) : [...this.rows];
    if (call.method === 'HEAD') {
      return new Response(null, { status: 200, headers: { 'content-range': `*/${rows.length}` } });
    }
    rows = sortRows(rows, call.params.get('order') ?? '');
    const offset = Number(call.params.get('offset') ?? 0);
    const limit = Number(call.params.get('limit') ?? rows.length);
    rows = rows.slice(offset, offset + limit);
    const columns = (call.params.get('select') ?? '*').split(',');
    return json(columns[0] === '*' ? rows : rows.map((row) => Object.fromEntries(columns.map((c) => [c, row[c]]))));
  }

  private mark(ids: string[]): number {
    let marked = 0;
    const marking = new Set(ids);
    for (const row of this.rows) {
      if (marking.has(row.id as string) && row.read_at === null) {
        row.read_at = new Date().toISOString();
        marked += 1;
      }
    }
    return marked;
  }
}

function sortRows(rows: Array<Record<string, unknown>>, order: string): Array<Record<string, unknown>> {
  const keys = order
    .split(',')
    .filter(Boolean)
    .map((part) => part.split('.') as [string, string]);
  return rows.sort((a, b) => {
    for (const [column, direction] of keys) {
      const x = String(a[column]);
      const y = String(b[column]);
      if (x !== y) return (x < y ? -1 : 1) * (direction === 'desc' ? -1 : 1);
    }
    return 0;
  });
}

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

/** A live feed the test drives: inserts and joins, and whether it is open. */
export class FakeFeed implements NotificationFeed {
  opened = 0;
  closed = 0;
  private listener: { onInsert(row: unknown): void; onJoined(): void } | null = null;

  get isOpen(): boolean {
    return this.listener !== null;
  }

  open(onInsert: (row: unknown) => void, onJoined: () => void): () => void {
    this.opened += 1;
    const listener = { onInsert, onJoined };
    this.listener = listener;
    return () => {
      this.closed += 1;
      if (this.listener === listener) this.listener = null;
    };
  }

  insert(row: unknown): void {
    this.listener?.onInsert(row);
  }

  join(): void {
    this.listener?.onJoined();
  }
}

/** System notices with a permission the test sets and answers. */
export class FakeNotices implements SystemNotices {
  shown: Array<{ title: string; body: string; silent: boolean }> = [];
  requests = 0;
  answer: Deferred<NoticePermission> | null = null;

  constructor(public state: NoticePermission) {}

  permission(): NoticePermission {
    return this.state;
  }

  requestPermission(): Promise<NoticePermission> {
    this.requests += 1;
    this.answer = deferred();
    return this.answer.promise.then((choice) => (this.state = choice));
  }

  show(title: string, body: string, options: { silent: boolean }): void {
    this.shown.push({ title, body, silent: options.silent });
  }
}

/** Lets pending promise callbacks and the fake network's answers run. */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
}
