// Who reads and who writes what through the Data API: row rules per table and
// caller, the column rules of the settings view, and that no API role writes
// any table.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ANON, DEAD_CALLERS, OWNER, SERVICE_ROLE, openDatabase, refused, sha256Of } from './support.mjs';

let db;

// Rows of every table, owned by the people their comments name.
async function seed(client, { admin, alice, bob }) {
  const q = (sql, params) => client.query(sql, params);
  const prompts = [
    [alice, 'QQV', 'Draft a deviation report outline'],
    [alice, 'QQV', 'Cleaning validation protocol for line 2'],
    [bob, 'ENG', 'Pump losing flow, PM checklist'],
    [admin, 'ENG', 'NPSH calculation'],
  ];
  for (const [who, domain, text] of prompts) {
    await q(`insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision) values ($1, $2, $3, $4, 'allowed')`, [
      who.id,
      who.role,
      domain,
      text,
    ]);
  }
  await q(`insert into public.prompt_result (prompt_id, status) select id, 'ok' from public.prompt_log where user_id = $1 limit 1`, [alice.id]);
  await q(
    `insert into public.answer_store (prompt_id, answer_text, answer_sha256)
     select id, 'answer', $2 from public.prompt_log where user_id = $1 limit 1`,
    [alice.id, sha256Of(1)],
  );
  for (const [n, who] of [alice, bob].entries()) {
    await q(
      `insert into public.upload_log (id, user_id, domain_id, file_name, mime_type, size_bytes, sha256, storage_path, reason, description)
       values (gen_random_uuid(), $1, $2, 'sop.pdf', 'application/pdf', 1024, $3, $4, 'Review of the SOP', 'Current SOP')`,
      [who.id, who.domain, sha256Of(n + 10), `${who.id}/upload-${n}.pdf`],
    );
  }
  await q(`insert into public.export_log (user_id, domain_id, export_type, file_name, sha256) values ($1, 'QQV', 'docx', 'a.docx', $2)`, [
    alice.id,
    sha256Of(20),
  ]);
  await q(`insert into public.login_events (user_id, event) values ($1, 'success'), ($2, 'success')`, [alice.id, bob.id]);
  await q(`insert into public.admin_actions (admin_id, action) values ($1, 'settings.security')`, [admin.id]);
  await q(`insert into public.deletion_log (admin_id, table_name, filter, deleted_count, reason) values ($1, 'export_log', '{}', 0, 'Test run')`, [
    admin.id,
  ]);
  await q(`insert into public.legal_holds (created_by, filter, reason) values ($1, '{}', 'Inspection')`, [admin.id]);
  await q(`select private.add_usage($1, 'QQV', 'anthropic', 'm', 'main', 10, 5, 0, 0.01, 1, 0)`, [alice.id]);
  await q(`insert into public.ai_providers (provider, label) values ('anthropic', 'Main key')`);
  await q(`insert into public.ai_routes (scope, provider_id, model) select 'default', id, 'claude-sonnet-5-5' from public.ai_providers`);
  await q(`insert into public.budgets (scope, monthly_cost_limit) values ('client', 50000)`);
  await q(`select private.raise_notification('upload', 'New upload'), private.raise_notification('deletion', 'Records deleted')`);
  await q(
    `insert into public.notices (title, body, domain_id, expires_at) values
       ('Everyone', 'For all domains', null, null),
       ('Quality', 'For QA', 'QQV', now() + interval '1 day'),
       ('Engineering', 'For engineers', 'ENG', null),
       ('Old quality', 'Expired', 'QQV', now() - interval '1 minute')`,
  );
}

before(async () => {
  db = await openDatabase(seed);
});

after(async () => {
  await db?.close();
});

// Rows each caller reads; 'all' = every row of the table. Anyone not listed
// (the dead sessions among them) reads none; anon reads only branding.
const READS = [
  { table: 'branding', admin: 'all', alice: 1, bob: 1, dead: 1, anon: 1 },
  { table: 'tenant_settings', admin: 1, alice: 1, bob: 1 },
  { table: 'domains', admin: 'all', alice: 19, bob: 19 },
  { table: 'domain_policies', admin: 'all', alice: 1, bob: 1 },
  { table: 'profiles', admin: 'all', alice: 1, bob: 1 },
  { table: 'devices', admin: 'all' },
  { table: 'prompt_log', admin: 'all', alice: 2, bob: 1 },
  { table: 'upload_log', admin: 'all', alice: 1, bob: 1 },
  { table: 'notices', admin: 'all', alice: 2, bob: 2 },
  ...[
    'prompt_result',
    'answer_store',
    'usage_daily',
    'login_events',
    'export_log',
    'admin_actions',
    'deletion_log',
    'legal_holds',
    'ai_providers',
    'ai_routes',
    'model_prices',
    'budgets',
    'notification_rules',
    'notifications',
  ].map((table) => ({ table, admin: 'all' })),
];

describe('reading', () => {
  test('each caller reads exactly the rows its rules allow', async () => {
    await db.scenario(async (s) => {
      const { admin, backup, alice, bob } = db.people;
      for (const rule of READS) {
        const count = `select count(*)::int as n from public.${rule.table}`;
        // The settings view shows the owner nothing: its row is counted as one.
        const total = rule.table === 'tenant_settings' ? 1 : await s.value(OWNER, count);
        const expect = (value) => (value === 'all' ? total : value ?? 0);
        for (const [caller, value] of [
          [admin, rule.admin],
          [backup, rule.admin],
          [alice, rule.alice],
          [bob, rule.bob],
          ...DEAD_CALLERS.map((name) => [db.people[name], rule.dead]),
        ]) {
          assert.equal(await s.value(caller, count), expect(value), `${caller.name} on ${rule.table}`);
        }
        if (rule.anon === undefined) {
          await refused(s.as(ANON, count), '42501');
        } else {
          assert.equal(await s.value(ANON, count), rule.anon, `anon on ${rule.table}`);
        }
      }
    });
  });

  test("a user's rows are the user's own; notices are the active ones of the user's domain or of all domains", async () => {
    await db.scenario(async (s) => {
      const { alice, bob } = db.people;
      for (const person of [alice, bob]) {
        for (const table of ['prompt_log', 'upload_log']) {
          const owners = await s.as(person, `select distinct user_id from public.${table}`);
          assert.deepEqual(owners, [{ user_id: person.id }], `${person.name} on ${table}`);
        }
        const policies = await s.as(person, 'select domain_id from public.domain_policies');
        assert.deepEqual(policies, [{ domain_id: person.domain }]);
      }
      const titles = async (who) => (await s.as(who, 'select title from public.notices order by title')).map((r) => r.title);
      assert.deepEqual(await titles(alice), ['Everyone', 'Quality']);
      assert.deepEqual(await titles(bob), ['Engineering', 'Everyone']);
    });
  });

  test('the settings view shows the session settings to users and every setting to Administrators', async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      const [forUser] = await s.as(alice, 'select * from public.tenant_settings');
      assert.deepEqual(forUser, {
        id: true,
        idle_timeout_min: 15,
        session_max_hours: 12,
        allow_copy: false,
        allowed_types: ['pdf', 'docx', 'xlsx', 'pptx', 'txt', 'csv', 'png', 'jpg'],
        upload_max_mb: 50,
        lockout_threshold: null,
        admin_approved_pcs_only: null,
        update_policy: null,
        approved_version: null,
        catalogue_version: null,
        usd_inr_rate: null,
        log_retention_days: null,
        answer_retention_days: null,
        updated_at: null,
      });
      const [forAdmin] = await s.as(
        admin,
        `select lockout_threshold, admin_approved_pcs_only, update_policy, catalogue_version, usd_inr_rate,
                log_retention_days, answer_retention_days
           from public.tenant_settings`,
      );
      assert.deepEqual(forAdmin, {
        lockout_threshold: 5,
        admin_approved_pcs_only: false,
        update_policy: 'admin_approved',
        catalogue_version: '1.0.1',
        usd_inr_rate: null,
        log_retention_days: 1095,
        answer_retention_days: 0,
      });
      const [forService] = await s.as(SERVICE_ROLE, 'select lockout_threshold from public.tenant_settings');
      assert.equal(forService.lockout_threshold, 5);
    });
  });
});

describe('writing', () => {
  const TABLES = [...new Set([...READS.map((r) => r.table)])];

  test('no API role holds a write privilege on any table', async () => {
    await db.scenario(async (s) => {
      const rows = await s.owner(
        `select t as table_name, r as role
           from unnest($1::text[]) t, unnest(array['anon', 'authenticated', 'service_role']) r
          where has_table_privilege(r, 'public.' || t, 'insert, update, delete, truncate, references, trigger')`,
        [TABLES.filter((t) => !['profiles', 'devices'].includes(t))],
      );
      assert.deepEqual(rows, []);
      const identity = await s.owner(
        `select t as table_name, r as role
           from unnest(array['profiles', 'devices']) t, unnest(array['anon', 'authenticated']) r
          where has_table_privilege(r, 'public.' || t, 'insert, update, delete, truncate')`,
      );
      assert.deepEqual(identity, []);
    });
  });

  test('inserts, updates, deletes and truncates by users, anon and the service role are refused', async () => {
    await db.scenario(async (s) => {
      const { admin, alice } = db.people;
      const columns = await s.owner(
        `select c.relname as table_name, (array_agg(a.attname order by a.attnum))[1] as column_name
           from pg_class c join pg_attribute a on a.attrelid = c.oid
          where c.relnamespace = 'public'::regnamespace and c.relname = any ($1) and a.attnum > 0 and not a.attisdropped
          group by c.relname`,
        [TABLES],
      );
      const firstColumn = Object.fromEntries(columns.map((r) => [r.table_name, r.column_name]));
      for (const table of TABLES) {
        const column = firstColumn[table];
        const attempts = [
          `insert into public.${table} (${column}) values (default)`,
          `update public.${table} set ${column} = ${column}`,
          `delete from public.${table}`,
          `truncate public.${table}`,
        ];
        const callers = table === 'profiles' || table === 'devices' ? [alice, admin, ANON] : [alice, admin, ANON, SERVICE_ROLE];
        // The settings view cannot be written at all: refused as a view before privileges count.
        const codes = table === 'tenant_settings' ? ['42501', '55000', '42809'] : '42501';
        for (const caller of callers) {
          for (const attempt of attempts) {
            await refused(s.as(caller, attempt), codes, undefined, `${caller.name ?? caller.role}: ${attempt}`);
          }
        }
      }
    });
  });
});
