// What Home reads from the company server: the newest notice, today's usage,
// the newest prompts and the domain's policy. The chat's reads are used as
// they are; only the notice is Home's own.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../bridge/errors';
import type { Usage } from '../chat/conversation';
import { readDomainPolicy, type DomainPolicy } from '../chat/domains';
import { readRecentPrompts, type RecentPrompt } from '../chat/recent_prompts';
import { readUsage } from '../chat/usage';
import { server } from '../server/connection';

export const HOME_PROMPTS = 5;

export interface Notice {
  title: string;
  body: string;
}

export interface HomeReads {
  /** The newest notice this person may read that has not ended; null when there is none. */
  notice(): Promise<Notice | null>;
  /** Today's usage: `domainId` is an administrator's chosen domain, null for a user's own. */
  usage(domainId: string | null): Promise<Usage | null>;
  recentPrompts(profileId: string): Promise<RecentPrompt[]>;
  policy(domainId: string): Promise<DomainPolicy | null>;
}

function noticeOf(value: unknown): Notice | null {
  if (typeof value !== 'object' || value === null) return null;
  const { title, body } = value as Record<string, unknown>;
  if (typeof title !== 'string' || title.trim() === '' || typeof body !== 'string') return null;
  return { title, body };
}

/**
 * The newest notice. Administrators may read every notice, ended ones too,
 * so the ended ones are left out here as well as by the row rules.
 */
export async function readLatestNotice(client: SupabaseClient, now: Date = new Date()): Promise<Notice | null> {
  let answer: { data: unknown; error: unknown; status: number };
  try {
    answer = await client
      .from('notices')
      .select('title,body')
      .or(`expires_at.is.null,expires_at.gt.${now.toISOString()}`)
      .order('created_at', { ascending: false })
      .order('id', { ascending: false })
      .limit(1);
  } catch {
    throw new AppError('SERVER_UNREACHABLE');
  }
  if (answer.error) throw new AppError(answer.status === 0 ? 'SERVER_UNREACHABLE' : 'INTERNAL');
  if (!Array.isArray(answer.data)) throw new AppError('BAD_RESPONSE');
  return answer.data.length === 0 ? null : noticeOf(answer.data[0]);
}

export function clientHomeReads(client: () => SupabaseClient): HomeReads {
  return {
    notice: async () => readLatestNotice(client()),
    usage: async (domainId) => readUsage(client(), domainId),
    recentPrompts: async (profileId) => (await readRecentPrompts(client(), profileId)).slice(0, HOME_PROMPTS),
    policy: async (domainId) => readDomainPolicy(client(), domainId),
  };
}

export const serverHomeReads: HomeReads = clientHomeReads(() => server.supabase());
