// Reading the signed-in person's own prompts and uploads from the company
// server, newest first, a page at a time.

import type { SupabaseClient } from '@supabase/supabase-js';

import { AppError } from '../bridge/errors';
import { server } from '../server/connection';
import { containsPattern, promptMatches, promptRowOf, rowsOf, uploadRowOf, type PromptRow, type UploadRow } from './rows';

export const PROMPT_PAGE_ROWS = 100;
export const UPLOAD_PAGE_ROWS = 50;

export interface Page<T> {
  rows: T[];
  /** How many rows the server sent, well-shaped or not: where the next page starts. */
  received: number;
  /** The server sent a whole page, so there may be older rows. */
  full: boolean;
}

export interface HistoryReads {
  /** Prompts from the `from`-th newest on; with a search key only those containing it. */
  prompts(profileId: string, from: number, key: string): Promise<Page<PromptRow>>;
  uploads(profileId: string, from: number): Promise<Page<UploadRow>>;
}

interface Answer {
  data: unknown;
  error: unknown;
  status: number;
}

async function rowsAnswer(query: PromiseLike<Answer>): Promise<unknown[]> {
  let answer: Answer;
  try {
    answer = await query;
  } catch {
    throw new AppError('SERVER_UNREACHABLE');
  }
  if (answer.error) throw new AppError(answer.status === 0 ? 'SERVER_UNREACHABLE' : 'INTERNAL');
  if (!Array.isArray(answer.data)) throw new AppError('BAD_RESPONSE');
  return answer.data;
}

function pageOf<T>(data: unknown[], size: number, parse: (value: unknown) => T | null): Page<T> {
  return { rows: rowsOf(data, parse), received: data.length, full: data.length >= size };
}

/** The reads through a Supabase client. Administrators may read everyone's log, so rows are asked for by owner. */
export function clientHistoryReads(client: () => SupabaseClient): HistoryReads {
  return {
    async prompts(profileId, from, key) {
      let query = client()
        .from('prompt_log')
        .select('id,prompt_text,created_at,decision')
        .eq('user_id', profileId);
      if (key !== '') query = query.ilike('prompt_text', containsPattern(key));
      const data = await rowsAnswer(
        query
          .order('created_at', { ascending: false })
          .order('id', { ascending: false })
          .range(from, from + PROMPT_PAGE_ROWS - 1),
      );
      const page = pageOf(data, PROMPT_PAGE_ROWS, promptRowOf);
      // The REST interface also reads "*" in a pattern as a wildcard, so the
      // rows are held to the text itself.
      return key === '' ? page : { ...page, rows: page.rows.filter((row) => promptMatches(row, key)) };
    },
    async uploads(profileId, from) {
      const data = await rowsAnswer(
        client()
          .from('upload_log')
          .select('id,file_name,mime_type,size_bytes,sha256,storage_path,reason,description,created_at')
          .eq('user_id', profileId)
          .order('created_at', { ascending: false })
          .order('id', { ascending: false })
          .range(from, from + UPLOAD_PAGE_ROWS - 1),
      );
      return pageOf(data, UPLOAD_PAGE_ROWS, uploadRowOf);
    },
  };
}

export const serverHistoryReads: HistoryReads = clientHistoryReads(() => server.supabase());
