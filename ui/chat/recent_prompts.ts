// The signed-in person's recent questions, offered again beside the chat.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../bridge/errors';

export const RECENT_PROMPTS = 30;

export interface RecentPrompt {
  id: string;
  text: string;
  createdAt: string;
}

function recentPromptOf(value: unknown): RecentPrompt | null {
  if (typeof value !== 'object' || value === null) return null;
  const { id, prompt_text: text, created_at: createdAt } = value as Record<string, unknown>;
  if (typeof id !== 'string' || typeof text !== 'string' || text === '' || typeof createdAt !== 'string') return null;
  return { id, text, createdAt };
}

/**
 * The 30 newest questions of `profileId`, newest first. Administrators may
 * read everyone's log, so the rows are asked for by owner.
 */
export async function readRecentPrompts(client: SupabaseClient, profileId: string): Promise<RecentPrompt[]> {
  let answer: { data: unknown; error: unknown; status: number };
  try {
    answer = await client
      .from('prompt_log')
      .select('id,created_at,prompt_text')
      .eq('user_id', profileId)
      .order('created_at', { ascending: false })
      .order('id', { ascending: false })
      .limit(RECENT_PROMPTS);
  } catch {
    throw new AppError('SERVER_UNREACHABLE');
  }
  if (answer.error) throw new AppError(answer.status === 0 ? 'SERVER_UNREACHABLE' : 'INTERNAL');
  if (!Array.isArray(answer.data)) throw new AppError('BAD_RESPONSE');
  return answer.data.map(recentPromptOf).filter((row): row is RecentPrompt => row !== null);
}
