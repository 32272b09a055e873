// The database functions the interface calls with the user's own token: their
// main paths, their refusals, and who may call them at all.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANON, DEAD_CALLERS, SERVICE_ROLE, openDatabase, refused, sha256Of } from './support.mjs';

let db;

async function seed(client, { admin, alice, bob }) {
  const q = (sql, params) => client.query(sql, params);
  await q(`insert into public.prompt_log (id, user_id, role, domain_id, prompt_text, decision) values
             ('00000000-0000-4000-8000-00000000000a', $1, 'user', 'QQV', 'alice asks', 'allowed'),
             ('00000000-0000-4000-8000-00000000000b', $2, 'user', 'ENG', 'bob asks', 'allowed')`, [alice.id, bob.id]);
  await q(
    `insert into public.upload_log (id, user_id, domain_id, file_name, mime_type, size_bytes, sha256, storage_path, reason, description)
     values ('00000000-0000-4000-8000-0000000000f1', $1, 'QQV', 'sop.docx',
             'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 2048, $2, 'alice/sop.docx',
             'Review the SOP', 'Draft SOP')`,
    [alice.id, sha256Of(7)],
  );
  // Today: alice used 1 000 + 500 tokens in her domain and 200 by the classifier; admin 40 in ENG.
  await q(`select private.add_usage($1, 'QQV', 'anthropic', 'claude-sonnet-5-5', 'main', 1000, 500, 100, 0.01, 2, 0)`, [alice.id]);
  await q(`select private.add_usage($1, 'QQV', 'anthropic', 'claude-haiku-4-5-20251001', 'classifier', 150, 50, 0, 0, 2, 0)`, [alice.id]);
  await q(`select private.add_usage($1, 'ENG', 'anthropic', 'claude-sonnet-5-5', 'main', 30, 10, 0, 0, 1, 0)`, [admin.id]);
  // Yesterday's usage does not count today.
  await q(`insert into public.usage_daily (day, user_id, domain_id, kind, input_tokens, output_tokens)
           values (private.ist_day(now()) - 1, $1, 'QQV', 'main', 99999, 0)`, [alice.id]);
  for (const n of [1, 2, 3]) await q(`select private.raise_notification('upload', 'Upload ${n}')`);
}

before(async () => {
  db = await openDatabase(seed);
});

after(async () => {
  await db?.close();
});

describe('who may call', () => {
  const RPCS = [
    'public.my_usage_today(text)',
    'public.mark_notifications_read(uuid[])',
    'public.log_session_end(text)',
    'public.accept_notice(text)',
    'public.log_export(uuid, text, text, text, text)',
    'public.log_upload_opened(uuid)',
    'public.log_audit_export(text, text, jsonb, integer, text, text)',
    'public.log_mfa_change(text, text)',
  ];

  test('signed-in callers may call the functions; anon and the service role may not; private helpers are nobody’s', async () => {
    await db.scenario(async (s) => {
      const rows = await s.owner(
        `select f, r, has_function_privilege(r, f, 'execute') as may
           from unnest($1::text[]) f, unnest(array['anon', 'authenticated', 'service_role']) r`,
        [RPCS],
      );
      for (const { f, r, may } of rows) assert.equal(may, r === 'authenticated', `${r} on ${f}`);

      const open = await s.owner(
        `select p.oid::regprocedure::text as fn, r
           from pg_proc p, unnest(array['anon', 'authenticated', 'service_role']) r
          where p.pronamespace in ('private'::regnamespace) and has_function_privilege(r, p.oid, 'execute')`,
      );
      assert.deepEqual(open, []);
      const definers = await s.owner(
        `select p.oid::regprocedure::text as fn from pg_proc p
          where p.oid = any ($1::text[]::regprocedure[])
            and not (p.prosecdef and p.proconfig @> array['search_path=""'])`,
        [RPCS],
      );
      assert.deepEqual(definers, []);
    });
  });

  test('a caller without a live session is refused by every function', async () => {
    await db.scenario(async (s) => {
      const calls = [
        'select public.my_usage_today()',
        "select public.mark_notifications_read('{}')",
        "select public.log_session_end('logout')",
        "select public.accept_notice('notice')",
        `select public.log_export(null, 'pdf', 'a.pdf', '${sha256Of(1)}', '${'a'.repeat(32)}')`,
        "select public.log_upload_opened('00000000-0000-4000-8000-0000000000f1')",
        `select public.log_audit_export('logins', 'csv', '{}', 0, 'a.csv', '${sha256Of(1)}')`,
        "select public.log_mfa_change('enrolled')",
      ];
      for (const name of DEAD_CALLERS) {
        for (const call of calls) await refused(s.as(db.people[name], call), '42501', undefined, `${name}: ${call}`);
      }
      for (const call of calls) await refused(s.as(ANON, call), '42501');
      for (const call of calls) await refused(s.as(SERVICE_ROLE, call), '42501');
    });
  });

  test('Administrators’ functions refuse users', async () => {
    await db.scenario(async (s) => {
      const { alice } = db.people;
      for (const call of [
        "select public.mark_notifications_read('{}')",
        "select public.log_upload_opened('00000000-0000-4000-8000-0000000000f1')",
        `select public.log_audit_export('logins', 'csv', '{}', 0, 'a.csv', '${sha256Of(1)}')`,
        "select public.log_mfa_change('enrolled')",
      ]) {
        await refused(s.as(alice, call), '42501', /administrators only/);
      }
    });
  });
});

describe('my_usage_today', () => {
  test('answers the tokens used today against the limit of the domain in use', async () => {
    await db.scenario(async (s) => {
      const { admin, alice, bob } = db.people;
      const usage = (caller, domain = null) => s.value(caller, 'select public.my_usage_today($1)', [domain]);
      // QQV is a premium domain: 150 000 a day by default. alice: 1 500 + 200 today.
      assert.deepEqual(await usage(alice), { tokens_used: 1700, daily_limit: 150000, tokens_left: 148300 });
      assert.deepEqual(await usage(alice, 'QQV'), { tokens_used: 1700, daily_limit: 150000, tokens_left: 148300 });
      assert.deepEqual(await usage(bob), { tokens_used: 0, daily_limit: 150000, tokens_left: 150000 });
      assert.deepEqual(await usage(admin), { tokens_used: 40, daily_limit: null, tokens_left: null });
      assert.deepEqual(await usage(admin, 'CAN'), { tokens_used: 40, daily_limit: 50000, tokens_left: 49960 });

      // The domain budget's default per user, then the user's own limit, win over the catalogue default.
      await s.owner(`insert into public.budgets (scope, scope_id, user_daily_tokens) values ('domain', 'QQV', 2000)`);
      assert.deepEqual(await usage(alice), { tokens_used: 1700, daily_limit: 2000, tokens_left: 300 });
      await s.owner('update public.profiles set daily_token_limit = 1000 where id = $1', [alice.id]);
      assert.deepEqual(await usage(alice), { tokens_used: 1700, daily_limit: 1000, tokens_left: 0 });
    });
  });

  test('refuses another domain for a user and a domain that does not exist', async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      await refused(s.as(alice, "select public.my_usage_today('ENG')"), '42501', /not your domain/);
      for (const domain of ['ZZZ', 'qqv', '']) {
        await refused(s.as(admin, 'select public.my_usage_today($1)', [domain]), '22023', /invalid domain/);
      }
    });
  });
});

describe('mark_notifications_read', () => {
  test('marks only unread notifications and answers how many', async () => {
    await db.scenario(async (s) => {
      const { admin, backup } = db.people;
      const ids = (await s.owner('select id from public.notifications order by id')).map((r) => r.id);
      const mark = (caller, list) => s.value(caller, 'select public.mark_notifications_read($1::uuid[])', [list]);
      assert.equal(await mark(admin, []), 0);
      assert.equal(await mark(admin, [ids[0], ids[1], '00000000-0000-4000-8000-000000000000']), 2);
      assert.equal(await mark(backup, ids), 1);
      assert.equal(await mark(admin, ids), 0);
      const readers = await s.owner('select distinct read_by from public.notifications order by read_by');
      assert.deepEqual(new Set(readers.map((r) => r.read_by)), new Set([admin.id, backup.id]));
    });
  });

  test('refuses a missing list, a null id and more than 1 000 ids', async () => {
    await db.scenario(async (s) => {
      const { admin } = db.people;
      const many = Array.from({ length: 1001 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`);
      for (const list of [null, [null], many]) {
        await refused(s.as(admin, 'select public.mark_notifications_read($1::uuid[])', [list]), '22023', /invalid ids/);
      }
    });
  });
});

describe('log_session_end', () => {
  test('ends the caller’s session with its reason and records it; the session then reads nothing', async () => {
    await db.scenario(async (s) => {
      const { alice, bob } = db.people;
      await s.as(alice, "select public.log_session_end('timeout')");
      const [session] = await s.owner('select end_reason, ended_at is not null as ended from private.device_sessions where session_id = $1', [
        alice.sessionId,
      ]);
      assert.deepEqual(session, { end_reason: 'timeout', ended: true });
      const events = await s.owner('select user_id, event, device_id, device_name, domain_id, session_id from public.login_events');
      assert.deepEqual(events, [
        { user_id: alice.id, event: 'timeout', device_id: alice.deviceId, device_name: 'alice-mac', domain_id: 'QQV', session_id: alice.sessionId },
      ]);
      assert.equal(await s.value(alice, 'select count(*)::int from public.prompt_log'), 0);
      await refused(s.as(alice, "select public.log_session_end('logout')"), '42501');
      // Another user's session is untouched.
      assert.equal(await s.value(bob, 'select count(*)::int from public.prompt_log'), 1);
    });
  });

  test('refuses an event other than logout and timeout', async () => {
    await db.scenario(async (s) => {
      for (const event of ['forced_logout', 'LOGOUT', null]) {
        await refused(s.as(db.people.alice, 'select public.log_session_end($1)', [event]), '22023', /invalid event/);
      }
    });
  });
});

describe('accept_notice', () => {
  test('records each acceptance once, which turns the sign-in flags off', async () => {
    await db.scenario(async (s) => {
      const { alice } = db.people;
      const flags = () => s.value(alice, 'select private.acceptance_needed($1)', [alice.id]).catch(() => null);
      const needed = () => s.owner('select private.acceptance_needed($1) as f', [alice.id]).then((rows) => rows[0].f);
      assert.equal(await flags(), null); // the helper is not the caller's to use
      assert.deepEqual(await needed(), { needsNotice: true, needsEula: true });
      await s.as(alice, "select public.accept_notice('notice')");
      assert.deepEqual(await needed(), { needsNotice: false, needsEula: true });
      const [first] = await s.owner('select notice_accepted_at from public.profiles where id = $1', [alice.id]);
      await s.as(alice, "select public.accept_notice('notice')");
      await s.as(alice, "select public.accept_notice('eula')");
      assert.deepEqual(await needed(), { needsNotice: false, needsEula: false });
      const [again] = await s.owner('select notice_accepted_at from public.profiles where id = $1', [alice.id]);
      assert.deepEqual(again, first);
      for (const kind of ['terms', null]) {
        await refused(s.as(alice, 'select public.accept_notice($1)', [kind]), '22023', /invalid kind/);
      }
    });
  });
});

describe('log_export', () => {
  const call = 'select public.log_export($1, $2, $3, $4, $5)';

  test('records a download on the caller’s PC, with or without its question', async () => {
    await db.scenario(async (s) => {
      const { alice } = db.people;
      await s.as(alice, call, ['00000000-0000-4000-8000-00000000000a', 'docx', 'Minutes.docx', sha256Of(5), alice.deviceId]);
      await s.as(alice, call, [null, 'jpg', 'photo.jpg', sha256Of(6), alice.deviceId]);
      const rows = await s.owner('select user_id, domain_id, device_id, export_type, file_name, prompt_id from public.export_log order by file_name');
      assert.deepEqual(rows, [
        { user_id: alice.id, domain_id: 'QQV', device_id: alice.deviceId, export_type: 'docx', file_name: 'Minutes.docx', prompt_id: '00000000-0000-4000-8000-00000000000a' },
        { user_id: alice.id, domain_id: 'QQV', device_id: alice.deviceId, export_type: 'jpg', file_name: 'photo.jpg', prompt_id: null },
      ]);
    });
  });

  test('refuses bad values, another user’s question and another PC', async () => {
    await db.scenario(async (s) => {
      const { alice, bob } = db.people;
      const good = [null, 'pdf', 'a.pdf', sha256Of(1), alice.deviceId];
      const cases = [
        [{ 1: 'exe' }, '22023', /invalid export type/],
        [{ 1: 'jpeg' }, '22023', /invalid export type/],
        [{ 2: '' }, '22023', /invalid file name/],
        [{ 2: 'dir/a.pdf' }, '22023', /invalid file name/],
        [{ 2: 'x'.repeat(256) }, '22023', /invalid file name/],
        [{ 2: 'a\u0007.pdf' }, '22023', /invalid file name/],
        [{ 3: 'ABC' }, '22023', /invalid sha256/],
        [{ 4: 'pc-1' }, '22023', /invalid device id/],
        [{ 4: bob.deviceId }, '42501', /not the PC of this session/],
        [{ 0: '00000000-0000-4000-8000-00000000000b' }, '22023', /unknown prompt/],
      ];
      for (const [change, sqlstate, message] of cases) {
        const args = good.map((value, i) => (i in change ? change[i] : value));
        await refused(s.as(alice, call, args), sqlstate, message, JSON.stringify(change));
      }
      assert.equal((await s.owner('select count(*)::int as n from public.export_log'))[0].n, 0);
    });
  });
});

describe('log_upload_opened', () => {
  test('answers the upload for the preview and records the opening', async () => {
    await db.scenario(async (s) => {
      const { admin } = db.people;
      const answer = await s.value(admin, "select public.log_upload_opened('00000000-0000-4000-8000-0000000000f1')");
      assert.deepEqual(answer, {
        fileName: 'sop.docx',
        mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
        sizeBytes: 2048,
        sha256: sha256Of(7),
        storagePath: 'alice/sop.docx',
      });
      const actions = await s.owner('select admin_id, action, target_type, target_id, device_id from public.admin_actions');
      assert.deepEqual(actions, [
        { admin_id: admin.id, action: 'audit.upload_opened', target_type: 'upload_log', target_id: '00000000-0000-4000-8000-0000000000f1', device_id: admin.deviceId },
      ]);
      await refused(s.as(admin, "select public.log_upload_opened('00000000-0000-4000-8000-0000000000f2')"), 'P0002');
    });
  });
});

describe('log_audit_export', () => {
  const call = 'select public.log_audit_export($1, $2, $3, $4, $5, $6)';

  test('records an export of a tab and the full data export', async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      const filter = { from: '2025-06-01', to: '2025-06-30', domainId: 'QQV', userId: alice.id, event: 'users.', search: 'pump' };
      await s.as(admin, call, ['admin_actions', 'xlsx', filter, 50000, 'Audit Admin actions 30-06-2025.xlsx', sha256Of(8)]);
      await s.as(admin, call, ['full_export', 'json', {}, 1234567, 'Full data export 30-06-2025.json', sha256Of(9)]);
      const rows = await s.owner(`select action, details from public.admin_actions order by details ->> 'tab'`);
      assert.deepEqual(rows, [
        { action: 'audit.export', details: { tab: 'admin_actions', format: 'xlsx', filter, rowCount: 50000, fileName: 'Audit Admin actions 30-06-2025.xlsx', sha256: sha256Of(8) } },
        { action: 'audit.export', details: { tab: 'full_export', format: 'json', filter: {}, rowCount: 1234567, fileName: 'Full data export 30-06-2025.json', sha256: sha256Of(9) } },
      ]);
    });
  });

  test('refuses values outside the export rules', async () => {
    await db.scenario(async (s) => {
      const good = ['logins', 'csv', {}, 10, 'Audit Logins.csv', sha256Of(1)];
      const cases = [
        [{ 0: 'everything' }, /invalid tab/],
        [{ 1: 'json' }, /invalid format/],
        [{ 0: 'full_export', 1: 'csv' }, /invalid format/],
        [{ 1: 'pdf', 3: 5001 }, /invalid row count/],
        [{ 3: -1 }, /invalid row count/],
        [{ 2: { from: '2025-07-01', to: '2025-06-01' } }, /invalid filter/],
        [{ 2: { from: '2025-02-30' } }, /invalid filter/],
        [{ 2: { user: 'x' } }, /invalid filter/],
        [{ 2: { search: 'x'.repeat(101) } }, /invalid filter/],
        [{ 2: '[]' }, /invalid filter/], // an array, as JSON text
        [{ 0: 'full_export', 1: 'json', 2: { from: '2025-06-01' } }, /invalid filter/],
        [{ 4: '../a.csv' }, /invalid file name/],
        [{ 5: null }, /invalid sha256/],
      ];
      for (const [change, message] of cases) {
        const args = good.map((value, i) => (i in change ? change[i] : value));
        await refused(s.as(db.people.admin, call, args), '22023', message, JSON.stringify(change));
      }
    });
  });
});

describe('log_mfa_change', () => {
  test('records enrolment and removal, the removal with its reason', async () => {
    await db.scenario(async (s) => {
      const { admin } = db.people;
      await s.as(admin, "select public.log_mfa_change('enrolled')");
      await s.as(admin, "select public.log_mfa_change('removed', ' New phone ')");
      const rows = await s.owner('select action, target_id, reason from public.admin_actions order by action');
      assert.deepEqual(rows, [
        { action: 'users.mfa_enrolled', target_id: admin.id, reason: null },
        { action: 'users.mfa_removed', target_id: admin.id, reason: 'New phone' },
      ]);
      for (const [event, reason] of [['removed', null], ['removed', 'no'], ['removed', 'a\nb c'], ['paused', 'reason']]) {
        await refused(s.as(admin, 'select public.log_mfa_change($1, $2)', [event, reason]), '22023');
      }
    });
  });
});
