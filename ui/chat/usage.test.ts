import type { SupabaseClient } from '@supabase/supabase-js';
import { describe, expect, it } from 'vitest';

import { readDomainChoices, readDomainPolicy } from './domains';
import { readRecentPrompts } from './recent_prompts';
import { readUsage, usageFrom, usageMeter } from './usage';

describe('today’s usage', () => {
  it.each<[string, unknown, ReturnType<typeof usageFrom>]>([
    ['one object', { tokens_used: 5, daily_limit: 10, tokens_left: 5 }, { tokensUsed: 5, dailyLimit: 10, tokensLeft: 5 }],
    ['a list of one row', [{ tokens_used: null, daily_limit: null, tokens_left: null }], { tokensUsed: 0, dailyLimit: null, tokensLeft: null }],
    ['a negative count', { tokens_used: -1, daily_limit: 10, tokens_left: 5 }, null],
    ['a text for the limit', { tokens_used: 1, daily_limit: '10', tokens_left: 5 }, null],
    ['nothing', null, null],
  ])('reads %s', (_name, answer, usage) => {
    expect(usageFrom(answer)).toEqual(usage);
  });

  it.each<[number, number, number, string, string]>([
    [100_000, 100_000, 0, 'normal', '100,000 tokens left today'],
    [100_000, 20_001, 79, 'normal', '20,001 tokens left today'],
    [100_000, 20_000, 80, 'high', '20,000 tokens left today'],
    [100_000, 1, 99, 'high', '1 tokens left today'],
    [100_000, 0, 100, 'full', 'Today’s AI limit reached'],
    [0, 0, 100, 'full', 'Today’s AI limit reached'],
  ])('limit %i with %i left is %i %% (%s)', (dailyLimit, tokensLeft, percent, level, text) => {
    expect(usageMeter({ tokensUsed: 0, dailyLimit, tokensLeft })).toEqual({ percent, level, text, tooltip: 'Resets at midnight (IST)' });
  });

  it('shows no meter without a limit, and gives no usage when the call fails', async () => {
    expect(usageMeter({ tokensUsed: 4, dailyLimit: null, tokensLeft: null })).toBeNull();
    const failing = { rpc: async () => ({ data: null, error: { message: 'x' } }) } as unknown as SupabaseClient;
    expect(await readUsage(failing, 'ENG')).toBeNull();
    const throwing = { rpc: async () => { throw new Error('offline'); } } as unknown as SupabaseClient;
    expect(await readUsage(throwing, null)).toBeNull();
  });
});

/** A client whose table reads record the query and answer `result`. */
function tableClient(result: { data: unknown; error: unknown; status?: number }) {
  const calls: Array<[string, ...unknown[]]> = [];
  const query = new Proxy({} as Record<string, unknown>, {
    get(_target, name: string) {
      if (name === 'then') return (resolve: (v: unknown) => void) => resolve({ status: 200, ...result });
      return (...args: unknown[]) => {
        calls.push([name, ...args]);
        return query;
      };
    },
  });
  const client = { from: (table: string) => (calls.push(['from', table]), query) } as unknown as SupabaseClient;
  return { client, calls };
}

describe('domains, policies and recent prompts', () => {
  it('lists the enabled domains in order, or the catalogue when the list cannot be read', async () => {
    const ok = tableClient({ data: [{ id: 'ENG', name: 'Engineering', sort_order: 1 }], error: null });
    expect(await readDomainChoices(ok.client)).toEqual({ rows: [{ id: 'ENG', name: 'Engineering' }], source: 'server' });
    expect(ok.calls).toContainEqual(['eq', 'enabled', true]);
    expect(ok.calls).toContainEqual(['order', 'sort_order', { ascending: true }]);

    const failed = await readDomainChoices(tableClient({ data: null, error: { message: 'x' } }).client);
    expect(failed.source).toBe('catalogue');
    expect(failed.rows).toHaveLength(19);
    expect(failed.rows[0]).toEqual({ id: 'ADM', name: 'Administration / Management' });
  });

  it('reads the newest active policy, and falls back to the catalogue entry', async () => {
    const ok = tableClient({ data: { policy_json: { name: 'Eng', inScope: ['Pumps'], exports: ['pdf', 'docx', 'zip'] } }, error: null });
    expect(await readDomainPolicy(ok.client, 'ENG')).toEqual({ name: 'Eng', inScope: ['Pumps'], exports: ['docx', 'pdf'] });
    expect(ok.calls).toContainEqual(['eq', 'active', true]);
    expect(ok.calls).toContainEqual(['order', 'created_at', { ascending: false }]);

    const fallback = await readDomainPolicy(tableClient({ data: { policy_json: { name: 3 } }, error: null }).client, 'ENG');
    expect(fallback?.name).toBe('Engineering, Maintenance & Projects');
    expect(fallback?.inScope[0]).toMatch(/^Equipment troubleshooting/);
  });

  it('reads the person’s own 30 newest prompts', async () => {
    const rows = [{ id: 'p-1', created_at: '2026-12-14T10:00:00Z', prompt_text: 'What is GMP?' }];
    const ok = tableClient({ data: rows, error: null });
    expect(await readRecentPrompts(ok.client, 'user-1')).toEqual([{ id: 'p-1', createdAt: '2026-12-14T10:00:00Z', text: 'What is GMP?' }]);
    expect(ok.calls).toContainEqual(['eq', 'user_id', 'user-1']);
    expect(ok.calls).toContainEqual(['limit', 30]);
    await expect(readRecentPrompts(tableClient({ data: null, error: { message: 'x' }, status: 0 }).client, 'u')).rejects.toMatchObject({
      code: 'SERVER_UNREACHABLE',
    });
  });
});
