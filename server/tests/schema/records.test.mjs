// Records are append-only: nobody changes or deletes them outside the
// deletion path, which honours legal holds and records every deletion, both
// for an Administrator's deletion and for the nightly clean-up.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { SERVICE_ROLE, openDatabase, refused, sha256Of } from './support.mjs';

let db;

const OLD = "now() - interval '4 years'";

// alice: two recent questions and one from four years ago (with result and
// stored answer), one upload; bob: one question. Every record table has rows.
async function seed(client, { admin, alice, bob }) {
  const q = (sql, params) => client.query(sql, params);
  await q(
    `insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision, created_at) values
       ($1, 'user', 'QQV', 'recent one', 'allowed', now()),
       ($1, 'user', 'QQV', 'recent two', 'blocked', now()),
       ($1, 'user', 'QQV', 'old one', 'allowed', ${OLD}),
       ($2, 'user', 'ENG', 'bob asks', 'allowed', now())`,
    [alice.id, bob.id],
  );
  await q(`insert into public.prompt_result (prompt_id, status) select id, 'ok' from public.prompt_log`);
  await q(`insert into public.answer_store (prompt_id, answer_text, answer_sha256, created_at)
           select id, 'answer', $1, created_at from public.prompt_log`, [sha256Of(1)]);
  await q(
    `insert into public.upload_log (id, user_id, domain_id, file_name, mime_type, size_bytes, sha256, storage_path, reason, description, created_at)
     values (gen_random_uuid(), $1, 'QQV', 'old.pdf', 'application/pdf', 10, $2, 'alice/old.pdf', 'Audit evidence', 'Old SOP', ${OLD})`,
    [alice.id, sha256Of(2)],
  );
  await q(`insert into public.export_log (user_id, export_type, file_name, sha256) values ($1, 'pdf', 'a.pdf', $2)`, [alice.id, sha256Of(3)]);
  await q(`insert into public.login_events (user_id, event) values ($1, 'success')`, [alice.id]);
  await q(`insert into public.admin_actions (admin_id, action) values ($1, 'settings.security')`, [admin.id]);
  await q(`insert into public.deletion_log (admin_id, table_name, filter, deleted_count, reason) values ($1, 'export_log', '{}', 0, 'Earlier')`, [
    admin.id,
  ]);
  await q(`insert into public.legal_holds (filter, reason) values ('{"tables": ["upload_log"]}', 'Inspection')`);
  await q(`select private.raise_notification('upload', 'New upload')`);
  await q(`select private.add_usage($1, 'QQV', 'anthropic', 'm', 'main', 10, 5, 0, 0, 1, 0)`, [alice.id]);
}

before(async () => {
  db = await openDatabase(seed);
});

after(async () => {
  await db?.close();
});

// Each record table with a column to change, and whether a deletion may ever take its rows.
const RECORD_TABLES = [
  ['login_events', 'detail', 'deletable'],
  ['prompt_log', 'prompt_text', 'deletable'],
  ['prompt_result', 'status', 'deletable'],
  ['answer_store', 'answer_text', 'deletable'],
  ['upload_log', 'reason', 'deletable'],
  ['export_log', 'file_name', 'deletable'],
  ['admin_actions', 'reason', 'kept'],
  ['deletion_log', 'reason', 'kept'],
];

describe('the record guard', () => {
  test('the owner can neither change, delete nor truncate records outside the deletion path', async () => {
    await db.scenario(async (s) => {
      for (const [table, column] of RECORD_TABLES) {
        await refused(s.owner(`update public.${table} set ${column} = 'changed'`), '42501', /cannot be changed/, table);
        await refused(s.owner(`delete from public.${table}`), '42501', /leave only through the deletion function|kept for ever/, table);
        await refused(s.owner(`truncate public.${table} cascade`), '42501', /cannot be truncated/, table);
      }
      for (const table of ['usage_daily', 'notifications', 'legal_holds']) {
        await refused(s.owner(`delete from public.${table}`), '42501', undefined, table);
        await refused(s.owner(`truncate public.${table} cascade`), '42501', /cannot be truncated/, table);
      }
    });
  });

  test('the service role and users cannot open the deletion path themselves', async () => {
    await db.scenario(async (s) => {
      for (const caller of [SERVICE_ROLE, db.people.admin]) {
        await refused(s.as(caller, 'select private.open_deletion_path()'), '42501');
        await refused(s.as(caller, 'insert into private.open_deletions (xact_id) values (pg_current_xact_id())'), '42501');
        await refused(s.as(caller, `select private.delete_records($1, 'export_log', '{"userId": "${db.people.alice.id}"}', 'reason')`, [db.people.admin.id]), '42501');
      }
      // A transaction-local setting is no key: the guard does not read settings.
      await s.owner("select set_config('corvane.deletion_path', 'on', true)");
      await refused(s.owner('delete from public.export_log'), '42501', /deletion function/);
    });
  });

  test('inside the deletion path records may go, but admin actions and the deletion log never', async () => {
    await db.scenario(async (s) => {
      await s.owner('select private.open_deletion_path()');
      assert.equal((await s.owner('delete from public.export_log returning id')).length, 1);
      await refused(s.owner('delete from public.admin_actions'), '42501', /kept for ever/);
      await refused(s.owner('delete from public.deletion_log'), '42501', /kept for ever/);
      await refused(s.owner("update public.prompt_log set prompt_text = 'changed'"), '42501', /cannot be changed/);
      await s.owner('select private.close_deletion_path()');
      await refused(s.owner('delete from public.login_events'), '42501', /deletion function/);
    });
  });

  test('a legal hold can be released once and never changed or deleted; a notification can only be marked read', async () => {
    await db.scenario(async (s) => {
      await refused(s.owner(`update public.legal_holds set reason = 'Other reason'`), '42501', /only be released/);
      await refused(s.owner(`update public.legal_holds set released_at = now()`), '23514'); // the release needs its reason
      await s.owner(`update public.legal_holds set released_at = now(), release_reason = 'Inspection over'`);
      await refused(s.owner(`update public.legal_holds set released_at = now(), release_reason = 'Again'`), '42501');
      await refused(s.owner('delete from public.legal_holds'), '42501');

      await refused(s.owner(`update public.notifications set title = 'Other'`), '42501', /marked read/);
      await s.owner('update public.notifications set read_at = now()');
      await refused(s.owner('update public.notifications set read_at = now()'), '42501', /marked read/);
    });
  });
});

describe('deleting records', () => {
  const count = (s, table) => s.owner(`select count(*)::int as n from public.${table}`).then((rows) => rows[0].n);

  test("an Administrator's deletion takes the matching records with what goes with them, and records itself", async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      const [{ result }] = await s.owner(`select private.delete_records($1, 'prompt_log', $2, '  Data request  ') as result`, [
        admin.id,
        { userId: alice.id },
      ]);
      assert.deepEqual(result, {
        table: 'prompt_log',
        deleted: 3,
        held: 0,
        related: { prompt_result: 3, answer_store: 3 },
        storagePaths: [],
      });
      assert.equal(await count(s, 'prompt_log'), 1);
      assert.equal(await count(s, 'prompt_result'), 1);
      const [log] = await s.owner('select admin_id, table_name, filter, deleted_count, held_count, reason from public.deletion_log order by created_at desc limit 1');
      assert.deepEqual(log, {
        admin_id: admin.id,
        table_name: 'prompt_log',
        filter: { userId: alice.id },
        deleted_count: 3,
        held_count: 0,
        reason: 'Data request',
      });
      const actions = await s.owner(`select action, target_type from public.admin_actions where action = 'delete.records'`);
      assert.deepEqual(actions, [{ action: 'delete.records', target_type: 'deletion_log' }]);
      const notes = await s.owner(`select title, ref_table from public.notifications where type = 'deletion'`);
      assert.deepEqual(notes, [{ title: 'Records deleted', ref_table: 'deletion_log' }]);
    });
  });

  test('held records stay: previews count them and deletions skip them; uploaded files are queued for removal', async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      const filter = { userId: alice.id };
      assert.deepEqual((await s.owner(`select private.preview_deletion('upload_log', $1) as p`, [filter]))[0].p, { matching: 1, held: 1 });
      const [{ r }] = await s.owner(`select private.delete_records($1, 'upload_log', $2, 'Clean up') as r`, [admin.id, filter]);
      assert.equal(r.deleted, 0);
      assert.equal(r.held, 1);

      // A hold on stored answers keeps the questions they belong to.
      await s.owner(`insert into public.legal_holds (filter, reason) values ($1, 'Answers under review')`, [{ tables: ['answer_store'], userId: alice.id }]);
      assert.deepEqual((await s.owner(`select private.preview_deletion('prompt_log', $1) as p`, [filter]))[0].p, { matching: 3, held: 3 });

      await s.owner(`update public.legal_holds set released_at = now(), release_reason = 'Released'`);
      const [{ u }] = await s.owner(`select private.delete_records($1, 'upload_log', $2, 'Clean up') as u`, [admin.id, filter]);
      assert.deepEqual([u.deleted, u.storagePaths], [1, ['alice/old.pdf']]);
      assert.deepEqual(await s.owner('select bucket, path from private.file_removals'), [{ bucket: 'uploads', path: 'alice/old.pdf' }]);
    });
  });

  test('deletion filters and reasons are checked, and only Administrators delete', async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      const cases = [
        [admin, 'admin_actions', { before: '2030-01-01T00:00:00Z' }, 'reason', '22023'],
        [admin, 'login_events', {}, 'reason', '22023'],
        [admin, 'login_events', { user: alice.id }, 'reason', '22023'],
        [admin, 'login_events', { before: '2030-01-01' }, 'reason', '22023'],
        [admin, 'login_events', { after: '2030-01-02T00:00:00Z', before: '2030-01-01T00:00:00Z' }, 'reason', '22023'],
        [admin, 'notifications', { userId: alice.id }, 'reason', '22023'],
        [admin, 'login_events', { ids: [] }, 'reason', '22023'],
        [admin, 'login_events', { ids: ['not-a-uuid'] }, 'reason', '22023'],
        [admin, 'login_events', { domainId: 'qqv' }, 'reason', '22023'],
        [admin, 'login_events', { userId: alice.id }, 'no', '22023'],
        [admin, 'login_events', { userId: alice.id }, 'two\nlines', '22023'],
        [alice, 'login_events', { userId: alice.id }, 'reason', '42501'],
      ];
      for (const [actor, table, filter, reason, sqlstate] of cases) {
        await refused(
          s.owner('select private.delete_records($1, $2, $3, $4)', [actor.id, table, filter, reason]),
          sqlstate,
          undefined,
          `${table} ${JSON.stringify(filter)} ${reason}`,
        );
      }
      const ids = (await s.owner('select id from public.login_events')).map((r) => r.id);
      const [{ r }] = await s.owner(`select private.delete_records($1, 'login_events', $2, 'By id') as r`, [admin.id, { ids }]);
      assert.equal(r.deleted, 1);
    });
  });

  test('the nightly clean-up deletes what is older than the retention periods, except held records', async () => {
    await db.scenario(async (s) => {
      await s.owner('update private.tenant_settings set answer_retention_days = 30');
      const [{ summary }] = await s.owner('select private.apply_retention() as summary');
      assert.deepEqual(
        { prompt: summary.prompt_log, upload: summary.upload_log, answers: summary.answer_store },
        {
          prompt: { deleted: 1, held: 0, related: { prompt_result: 1, answer_store: 1 } },
          upload: { deleted: 0, held: 1, related: {} },
          answers: { deleted: 0, held: 0, related: {} },
        },
      );
      const logs = await s.owner(`select admin_id, table_name, reason from public.deletion_log where admin_id is null`);
      assert.deepEqual(logs, [{ admin_id: null, table_name: 'prompt_log', reason: 'Nightly clean-up: older than 1095 days' }]);
      assert.equal((await s.owner(`select count(*)::int as n from public.admin_actions where action = 'purge.retention'`))[0].n, 1);

      // With answer texts not kept (0 days), every stored answer goes the next night.
      await s.owner('update private.tenant_settings set answer_retention_days = 0');
      const [{ again }] = await s.owner('select private.apply_retention() as again');
      assert.equal(again.answer_store.deleted, 3);
      assert.equal(await count(s, 'prompt_log'), 3);
    });
  });
});
