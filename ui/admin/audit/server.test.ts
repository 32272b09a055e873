// Activity & Audit against the company server on the platform stand-in: the
// filters as the REST interface reads them (IST days, escaped searches,
// action-group prefixes), pages that stay put while new records arrive, the
// names and results beside the rows, opening an upload and recording an
// export.
import { describe, expect, it } from 'vitest';

import {
  appOnPc,
  signInOnPc,
  testCompanyForFile,
} from '../../signin/test_support';
import { adminErrorMessage } from '../forms/errors';
import { firstPage, nextPage, totalUpTo } from './browse';
import { exportTab, platformExportDependencies } from './export';
import { appliedFilter, EMPTY_FILTERS, type AuditFilterForm } from './filters';
import { clientAuditReads, type AuditReads } from './reads';
import { auditTab, type AuditTabKey } from './tabs';

const company = testCompanyForFile();

async function signedIn() {
  const app = appOnPc();
  const admin = await signInOnPc(company(), app, 'admin');
  const client = () => app.connection.supabase();
  return { admin, client, reads: clientAuditReads(client) };
}

const filter = (form: Partial<AuditFilterForm>) => appliedFilter({ ...EMPTY_FILTERS, ...form });

async function ids(reads: AuditReads, tab: AuditTabKey, form: Partial<AuditFilterForm>): Promise<string[]> {
  const rows = await reads.page(auditTab(tab), filter(form), null, 0, 100);
  return rows.map((row) => String(row.username_attempted ?? row.action ?? row.prompt_text));
}

/** Sign-in records of a person who never signs in, so the test's own sign-ins stay out. */
async function addLogins(userId: string, prefix: string, count: number, newest: Date): Promise<void> {
  await company().query(
    `insert into public.login_events (created_at, user_id, username_attempted, event, device_name, app_version)
     select $2::timestamptz - make_interval(secs => n), $1::uuid, $4 || n, 'fail', 'PC ' || n, '1.0.0'
       from generate_series(1, $3::int) n`,
    [userId, newest.toISOString(), count, prefix],
  );
}

describe('browsing a tab', () => {
  it('keeps the total and the following pages when records arrive after the first page', async () => {
    const { reads } = await signedIn();
    const person = await company().person({ role: 'user' });
    await addLogins(person.id, 'page', 150, new Date(Date.now() - 60_000));
    const tab = auditTab('logins');
    const applied = filter({ userId: person.id });

    const first = await firstPage(reads, tab, applied);
    expect(first.rows).toHaveLength(100);
    expect(first.rows[0]!.username_attempted).toBe('page1');
    await addLogins(person.id, 'late', 5, new Date(Date.now() + 60_000));

    expect(await totalUpTo(reads, tab, applied, first.ceiling)).toBe(150);
    const more = await nextPage(reads, tab, applied, first.ceiling, first.rows.length);
    expect(more.map((row) => row.username_attempted)).toEqual(Array.from({ length: 50 }, (_, i) => `page${101 + i}`));
    expect((await firstPage(reads, tab, applied)).rows[0]!.username_attempted).toBe('late1');
  });

  it('counts nothing when nothing matches', async () => {
    const { reads } = await signedIn();
    const first = await firstPage(reads, auditTab('deletions'), filter({ from: '2001-01-01', to: '2001-01-02' }));
    expect(first).toEqual({ rows: [], ceiling: null });
    expect(await totalUpTo(reads, auditTab('deletions'), filter({}), first.ceiling)).toBe(0);
  });

  it('bounds the days at midnight IST', async () => {
    const { reads } = await signedIn();
    const person = await company().person({ role: 'user' });
    await company().query(
      `insert into public.login_events (created_at, user_id, username_attempted, event) values
         ('2026-02-28T18:29:59.999Z', $1, 'last of 28 Feb', 'fail'),
         ('2026-02-28T18:30:00Z', $1, 'first of 1 Mar', 'fail'),
         ('2026-03-01T18:29:59Z', $1, 'last of 1 Mar', 'fail'),
         ('2026-03-01T18:30:00Z', $1, 'first of 2 Mar', 'fail')`,
      [person.id],
    );
    expect(await ids(reads, 'logins', { userId: person.id, from: '2026-03-01', to: '2026-03-01' })).toEqual(['last of 1 Mar', 'first of 1 Mar']);
    expect(await ids(reads, 'logins', { userId: person.id, to: '2026-02-28' })).toEqual(['last of 28 Feb']);
    expect(await ids(reads, 'logins', { userId: person.id, from: '2026-03-02' })).toEqual(['first of 2 Mar']);
  });

  it('searches case-insensitively, taking _ literally, on one column or any of several', async () => {
    const { reads } = await signedIn();
    const person = await company().person({ role: 'user' });
    await company().query(
      `insert into public.login_events (user_id, username_attempted, event, device_name) values
         ($1, 'qa_lead', 'fail', 'Lab PC'), ($1, 'qaxlead', 'fail', 'Lab PC'), ($1, 'ravi', 'fail', 'QA_LEAD.desk (2)')`,
      [person.id],
    );
    const logins = async (search: string) => (await ids(reads, 'logins', { userId: person.id, search })).sort();
    expect(await logins('QA_lead')).toEqual(['qa_lead', 'ravi']);
    expect(await logins('lead.desk')).toEqual(['ravi']);
    expect(await logins('(2)')).toEqual(['ravi']);
    expect(await logins('%_')).toEqual(['qa_lead', 'ravi']);
    expect(await logins('%*()')).toEqual(['qa_lead', 'qaxlead', 'ravi']);

    await company().query(
      `insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision) values
         ($1, 'user', 'QQV', 'Deviation 50%_A', 'allowed'), ($1, 'user', 'QQV', 'Deviation 50xxA', 'allowed')`,
      [person.id],
    );
    expect(await ids(reads, 'prompts', { userId: person.id, search: 'deviation 50%_a' })).toEqual([]);
    expect(await ids(reads, 'prompts', { userId: person.id, search: 'deviation 50' })).toHaveLength(2);
  });

  it('matches an action group by its prefix, with its underscore taken literally', async () => {
    const { reads } = await signedIn();
    await company().query(
      `insert into public.admin_actions (action, reason) values
         ('break_glass.used', 'audit test'), ('breakxglass.used', 'audit test'), ('users.create', 'audit test')`,
    );
    expect(await ids(reads, 'admin_actions', { event: 'break_glass.', search: 'audit test' })).toEqual(['break_glass.used']);
    expect(await ids(reads, 'admin_actions', { event: 'users.', search: 'audit test' })).toEqual(['users.create']);
  });
});

describe('names, results and uploads', () => {
  it('reads people, PCs and the results of questions', async () => {
    const { admin, reads } = await signedIn();
    expect((await reads.people()).some((p) => p.id === admin.id && p.username === admin.username)).toBe(true);
    expect([...(await reads.pcs()).values()].length).toBeGreaterThan(0);
    const [prompt] = await company().query<{ id: string }>(
      `insert into public.prompt_log (user_id, role, prompt_text, decision) values ($1, 'admin', 'hello', 'allowed') returning id`,
      [admin.id],
    );
    await company().query(
      `insert into public.prompt_result (prompt_id, provider, model, status, input_tokens, output_tokens, est_cost)
       values ($1, 'anthropic', 'claude-x', 'ok', 12, 34, 0.0015)`,
      [prompt!.id],
    );
    const results = await reads.results([prompt!.id]);
    expect(results.get(prompt!.id)).toMatchObject({ provider: 'anthropic', input_tokens: 12, output_tokens: 34, est_cost: 0.0015 });
  });

  it('records the opening of an upload and answers what the preview needs; an unknown one is not found', async () => {
    const { admin, reads } = await signedIn();
    const id = '7f1f0c2e-2a4b-4c55-9a7e-0d1e2f3a4b5c';
    await company().query(
      `insert into public.upload_log (id, user_id, file_name, mime_type, size_bytes, sha256, storage_path, reason, description)
       values ($1::uuid, $2, 'batch.pdf', 'application/pdf', 2048, repeat('a', 64), 'u/' || $1::text || '/batch.pdf', 'Batch review', 'Record')`,
      [id, admin.id],
    );
    expect(await reads.openUpload(id)).toEqual({
      fileName: 'batch.pdf',
      mimeType: 'application/pdf',
      sizeBytes: 2048,
      sha256: 'a'.repeat(64),
      storagePath: `u/${id}/batch.pdf`,
    });
    const recorded = await company().query(`select count(*)::int as n from public.admin_actions where action = 'audit.upload_opened' and target_id = $1`, [id]);
    expect(recorded[0]!.n).toBe(1);
    const missing = await reads.openUpload('00000000-0000-4000-8000-000000000000').catch((e: unknown) => e);
    expect(adminErrorMessage(missing)).toBe('This item was not found. Another Administrator may have changed it — please reload.');
  });

  it('records an export with its filter, rows, file name and fingerprint', async () => {
    const { client, reads } = await signedIn();
    const deps = {
      ...platformExportDependencies(reads, client),
      saveFile: async () => '/Users/admin/Documents/Corvane/Audit Admin actions 01-03-2026.csv',
    };
    const outcome = await exportTab(deps, {
      tab: auditTab('admin_actions'),
      filter: filter({ event: 'users.', search: 'x' }),
      format: 'csv',
      names: { userName: () => 'someone', pcName: () => '—' },
      exportedBy: 'Admin',
    });
    expect(outcome).toMatchObject({ kind: 'saved', recorded: true });
    const [row] = await company().query<{ details: Record<string, unknown> }>(
      `select details from public.admin_actions where action = 'audit.export' order by created_at desc limit 1`,
    );
    expect(row!.details).toMatchObject({
      tab: 'admin_actions',
      format: 'csv',
      filter: { event: 'users.', search: 'x' },
      fileName: 'Audit Admin actions 01-03-2026.csv',
    });
    expect(row!.details.sha256).toMatch(/^[0-9a-f]{64}$/);
  });
});
