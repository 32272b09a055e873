// Data & Retention against the company server on the platform stand-in: the
// periods, holds and deletions as the section sends them, the reads under the
// row rules, and the full export paged through every table and recorded.
import { describe, expect, it } from 'vitest';

import {
  appOnPc,
  signInOnPc,
  testCompanyForFile,
} from '../../signin/test_support';
import { callAdmin, type AdminCall } from '../forms/calls';
import { adminErrorMessage } from '../forms/errors';
import { deletionResultOf, holdIdOf, previewOf } from './answers';
import { runFullExport, type LogAuditExportArgs } from './export_run';
import { EXPORT_TABLES, readExportTables } from './full_export';
import { clientDataReads } from './reads';
import { EMPTY_FILTER_FORM, holdFilterSummary, readDeletionFilter, readHoldFilter, resultLines, type RecordFilter } from './rules';

const company = testCompanyForFile();

async function signedIn() {
  const app = appOnPc();
  const person = await signInOnPc(company(), app, 'admin');
  const connection = app.connection;
  const call: AdminCall = (fn, action, fields) => callAdmin(fn, action, fields, { connection });
  return { connection, call, person, reads: clientDataReads(() => connection.supabase(), call) };
}

function filterOf(read: { filter: RecordFilter } | { errors: unknown }): RecordFilter {
  if (!('filter' in read)) throw new Error(`the form was refused: ${JSON.stringify(read.errors)}`);
  return read.filter;
}

/** Sign-in events of a person on given days (IST noon). */
async function signInsOn(personId: string, days: string[]) {
  for (const day of days) {
    await company().query(
      `insert into public.login_events (created_at, user_id, username_attempted, event) values ($2::timestamptz, $1, 'x', 'success')`,
      [personId, `${day}T12:00:00+05:30`],
    );
  }
}

describe('Retention', () => {
  it('saves the periods as the form sends them and reads them back', async () => {
    const { call, reads } = await signedIn();
    expect((await reads.load()).retention).toEqual({ logRetentionDays: 1_095, answerRetentionDays: 0 });
    await call('admin-settings', 'setRetention', { logRetentionDays: 400, answerRetentionDays: 30, reason: 'Policy QA-017' });
    expect((await reads.load()).retention).toEqual({ logRetentionDays: 400, answerRetentionDays: 30 });
    await call('admin-settings', 'setRetention', { logRetentionDays: 1_095, answerRetentionDays: 0, reason: 'Back to the default' });
  });
});

describe('Legal holds and deleting records', () => {
  it('adds a hold, keeps its records from a deletion, and releases it', async () => {
    const { call, reads, person } = await signedIn();
    await signInsOn(person.id, ['2024-01-10', '2024-01-20', '2024-02-05']);

    const holdFilter = filterOf(readHoldFilter(['login_events'], { ...EMPTY_FILTER_FORM, userId: person.id, from: '15-01-2024', to: '31-01-2024' }));
    const holdId = holdIdOf(await call('admin-settings', 'addLegalHold', { filter: holdFilter, reason: 'Inquiry 7' }));
    let data = await reads.load();
    const hold = data.active.find((h) => h.id === holdId)!;
    expect(hold.reason).toBe('Inquiry 7');
    const names = { user: (id: string) => data.people.find((p) => p.id === id)?.username, domain: () => undefined };
    expect(holdFilterSummary(hold.filter, names)).toBe(`Sign-ins · User: ${person.username} · From 15-01-2024 · To 31-01-2024`);
    expect(data.domains).toHaveLength(19);

    const filter = filterOf(readDeletionFilter('login_events', { ...EMPTY_FILTER_FORM, userId: person.id, to: '29-02-2024' }));
    expect(previewOf(await call('admin-delete', 'preview', { table: 'login_events', filter }))).toEqual({ matching: 3, held: 1 });

    const refused = await call('admin-delete', 'delete', { table: 'login_events', filter, reason: 'Trial data', password: 'not my password' }).catch(
      (e: unknown) => e,
    );
    expect(adminErrorMessage(refused)).toBe('Your password is incorrect.');
    const result = deletionResultOf(
      await call('admin-delete', 'delete', { table: 'login_events', filter, reason: 'Trial data', password: person.password }),
    );
    expect(resultLines(result)).toEqual(['2 records deleted.', '1 record kept by a legal hold.']);
    expect(previewOf(await call('admin-delete', 'preview', { table: 'login_events', filter }))).toEqual({ matching: 1, held: 1 });

    await call('admin-settings', 'releaseLegalHold', { holdId, reason: 'Inquiry closed' });
    data = await reads.load();
    expect(data.active.some((h) => h.id === holdId)).toBe(false);
    expect(data.released.find((h) => h.id === holdId)).toMatchObject({ releaseReason: 'Inquiry closed' });
    expect(previewOf(await call('admin-delete', 'preview', { table: 'login_events', filter }))).toEqual({ matching: 1, held: 0 });
    const again = await call('admin-settings', 'releaseLegalHold', { holdId, reason: 'Twice' }).catch((e: unknown) => e);
    expect(again).toBeInstanceOf(Error);
  });

  it('refuses notifications filtered by user as the form does', async () => {
    const { call, person } = await signedIn();
    const refused = await call('admin-delete', 'preview', { table: 'notifications', filter: { userId: person.id } }).catch((e: unknown) => e);
    expect(refused).toMatchObject({ code: 'BAD_REQUEST' });
    expect('errors' in readDeletionFilter('notifications', { ...EMPTY_FILTER_FORM, userId: person.id })).toBe(true);
  });
});

describe('Full data export', () => {
  it('reads every table in key order under the row rules, builds the file and records it', async () => {
    const { connection, reads, person } = await signedIn();
    // More than one page of sign-ins, so the second page starts after the first one's last key.
    await company().query(
      `insert into public.login_events (created_at, user_id, username_attempted, event)
       select now() - make_interval(mins => n), $1, 'x', 'success' from generate_series(1, 1200) n`,
      [person.id],
    );
    const [counted] = await company().query<{ count: number }>('select count(*)::int as count from public.login_events');
    const count = counted!.count;
    const read = await readExportTables(reads.pager);
    expect(read.tables.map((t) => t.table)).toEqual(EXPORT_TABLES.map((t) => t.table));
    const rows = (table: string) => read.tables.find((t) => t.table === table)!.rows;
    expect(rows('tenant_settings')).toHaveLength(1);
    expect(rows('tenant_settings')[0]).toMatchObject({ log_retention_days: expect.any(Number) });
    expect(rows('domains')).toHaveLength(19);
    expect(rows('profiles').some((p) => p.id === person.id)).toBe(true);
    const signIns = rows('login_events').map((r) => String(r.id));
    expect(signIns).toHaveLength(count);
    expect(new Set(signIns).size).toBe(count);
    expect(signIns).toEqual([...signIns].sort());

    const saved: string[] = [];
    const logged: LogAuditExportArgs[] = [];
    const outcome = await runFullExport({
      pager: reads.pager,
      saveFile: async (name) => {
        saved.push(name);
        return `/home/priya/Documents/Corvane/${name}`;
      },
      logAuditExport: async (args) => {
        logged.push(args);
        const { error } = await connection.supabase().rpc('log_audit_export', args);
        return !error;
      },
      now: () => new Date(),
    });
    expect(outcome).toMatchObject({ kind: 'saved', recorded: true });
    expect(saved[0]).toMatch(/^Full data export \d{2}-\d{2}-\d{4}\.json$/);
    const [action] = await company().query<{ details: Record<string, unknown> }>(
      "select details from public.admin_actions where action = 'audit.export' and admin_id = $1",
      [person.id],
    );
    expect(action?.details).toMatchObject({ tab: 'full_export', format: 'json', filter: {}, rowCount: logged[0]!.p_row_count });
  });
});
