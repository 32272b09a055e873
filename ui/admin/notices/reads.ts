// The notification switches and the active notices on the company server,
// and the admin-settings actions that change them.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../../bridge/errors';
import { callAdmin, loadFailed, readAllRows, type AdminCall } from '../forms/calls';
import { momentOf } from '../time';
import { notificationRuleOf, orderRules, type NoticeForm, noticeRequest, type NotificationRule } from './rules';

export interface ActiveNotice {
  id: string;
  title: string;
  body: string;
  domainId: string | null;
  createdAt: Date;
  expiresAt: Date | null;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function activeNoticeOf(value: unknown): ActiveNotice | null {
  if (typeof value !== 'object' || value === null) return null;
  const row = value as Record<string, unknown>;
  const createdAt = momentOf(row.created_at);
  const expiresAt = row.expires_at === null || row.expires_at === undefined ? null : momentOf(row.expires_at);
  if (typeof row.id !== 'string' || !UUID.test(row.id) || typeof row.title !== 'string' || typeof row.body !== 'string') return null;
  if (!createdAt || (row.expires_at != null && !expiresAt)) return null;
  if (row.domain_id !== null && typeof row.domain_id !== 'string') return null;
  return { id: row.id, title: row.title, body: row.body, domainId: row.domain_id as string | null, createdAt, expiresAt };
}

export interface NoticesServer {
  rules(): Promise<NotificationRule[]>;
  setRule(type: string, enabled: boolean): Promise<void>;
  /** Active notices, newest first: no end, or an end later than `now`. */
  notices(now: Date): Promise<ActiveNotice[]>;
  /** Publishes a notice; answers its id. */
  add(form: NoticeForm): Promise<string>;
  end(noticeId: string, reason: string | null): Promise<void>;
}

export function clientNoticesServer(client: () => SupabaseClient, call: AdminCall = callAdmin): NoticesServer {
  return {
    async rules() {
      let answer: { data: unknown; error: unknown };
      try {
        answer = await client().from('notification_rules').select('type,label,enabled,locked').order('type');
      } catch {
        throw loadFailed();
      }
      if (answer.error || !Array.isArray(answer.data)) throw loadFailed();
      return orderRules(answer.data.map(notificationRuleOf).filter((rule): rule is NotificationRule => rule !== null));
    },
    async setRule(type, enabled) {
      await call('admin-settings', 'setNotificationRule', { type, enabled });
    },
    async notices(now) {
      const rows = await readAllRows((from, to) =>
        client()
          .from('notices')
          .select('id,title,body,domain_id,created_at,expires_at')
          .or(`expires_at.is.null,expires_at.gt.${now.toISOString()}`)
          .order('created_at', { ascending: false })
          .order('id', { ascending: false })
          .range(from, to),
      );
      return rows.map(activeNoticeOf).filter((notice): notice is ActiveNotice => notice !== null);
    },
    async add(form) {
      const answer = await call('admin-settings', 'addNotice', noticeRequest(form));
      if (typeof answer.noticeId !== 'string' || !UUID.test(answer.noticeId)) throw new AppError('BAD_RESPONSE');
      return answer.noticeId;
    },
    async end(noticeId, reason) {
      await call('admin-settings', 'endNotice', { noticeId, reason: reason ?? undefined });
    },
  };
}
