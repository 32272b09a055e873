// What a new server starts with: the settings and branding rows with their
// defaults and rules, the notification types, the example prices, and the
// domains and policies of the catalogue the app carries.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { loadCatalogue } from './catalogue.mjs';
import { ANON, openDatabase, refused } from './support.mjs';

let db;

before(async () => {
  db = await openDatabase();
});

after(async () => {
  await db?.close();
});

describe('the domain catalogue', () => {
  test('domains and their policies say what the app’s catalogue says', async () => {
    const { CATALOGUE, CATALOGUE_VERSION } = await loadCatalogue();
    await db.scenario(async (s) => {
      const domains = await s.as(
        db.people.admin,
        `select id, name, group_name, icon, sort_order, enabled, default_tier, default_daily_tokens,
                max_output_tokens, file_max_output_tokens, temperature::float8 as temperature
           from public.domains order by sort_order`,
      );
      assert.deepEqual(
        domains,
        CATALOGUE.map((e) => ({
          id: e.id,
          name: e.name,
          group_name: e.group,
          icon: e.icon,
          sort_order: e.sortOrder,
          enabled: true,
          default_tier: e.tier,
          default_daily_tokens: String(e.dailyTokens),
          max_output_tokens: e.maxOutputTokens,
          file_max_output_tokens: e.fileMaxOutputTokens,
          temperature: e.temperature,
        })),
      );
      const policies = await s.as(
        db.people.admin,
        'select p.catalogue_version, p.active, p.policy_json from public.domain_policies p join public.domains d on d.id = p.domain_id order by d.sort_order',
      );
      assert.deepEqual(
        policies,
        CATALOGUE.map((entry) => ({ catalogue_version: CATALOGUE_VERSION, active: true, policy_json: JSON.parse(JSON.stringify(entry)) })),
      );
      const [settings] = await s.as(db.people.admin, 'select catalogue_version from public.tenant_settings');
      assert.equal(settings.catalogue_version, CATALOGUE_VERSION);
    });
  });
});

describe('settings and branding', () => {
  test('branding starts as Brimwell’s Corvane with the built-in logo, readable before sign-in', async () => {
    await db.scenario(async (s) => {
      const rows = await s.as(ANON, 'select company_name, app_display_name, logo_version, previous from public.branding');
      assert.deepEqual(rows, [{ company_name: 'Brimwell', app_display_name: 'Corvane', logo_version: 0, previous: null }]);
    });
  });

  test('the one settings row and the branding row keep their rules', async () => {
    await db.scenario(async (s) => {
      const refusedChanges = [
        'insert into private.tenant_settings (id) values (false)',
        'update private.tenant_settings set lockout_threshold = 2',
        'update private.tenant_settings set idle_timeout_min = 800, session_max_hours = 12',
        "update private.tenant_settings set allowed_types = '{}'",
        "update private.tenant_settings set allowed_types = '{pdf,pdf}'",
        "update private.tenant_settings set allowed_types = '{pdf,exe}'",
        'update private.tenant_settings set upload_max_mb = 1025',
        "update private.tenant_settings set update_policy = 'automatic'",
        'update private.tenant_settings set usd_inr_rate = 0.5',
        'update private.tenant_settings set log_retention_days = 29',
        'update private.tenant_settings set answer_retention_days = 3651',
        "update public.branding set app_display_name = 'C'",
        "update public.branding set app_display_name = 'CON.app'",
        "update public.branding set app_display_name = ' Corvane'",
        "update public.branding set company_name = 'Two' || chr(10) || 'lines'",
        'update public.branding set logo_version = -1',
      ];
      for (const change of refusedChanges) await refused(s.owner(change), ['23514', '23505'], undefined, change);
      // Accepted at their limits: 720 idle minutes in a 12-hour session; a name in Devanagari.
      await s.owner("update private.tenant_settings set idle_timeout_min = 720, session_max_hours = 12, allowed_types = '{pdf}'");
      await s.owner("update public.branding set app_display_name = 'सहायक AI'");
    });
  });
});

describe('notification types and prices', () => {
  test('every notification type is there, the locked ones on and unable to be switched off', async () => {
    await db.scenario(async (s) => {
      const rules = await s.as(db.people.admin, 'select type, label, enabled, locked from public.notification_rules order by sort_order');
      assert.deepEqual(
        rules.map((r) => [r.type, r.locked]),
        [
          ['upload', true], ['level2_used', true], ['level2_locked', false], ['account_locked', false],
          ['failed_logins', false], ['blocked_prompts', false], ['budget_80', false], ['budget_100', false],
          ['provider_error', false], ['new_version', false], ['deletion', false], ['recovery_used', false],
          ['admin_password_reset', false], ['break_glass', true],
        ],
      );
      assert.ok(rules.every((r) => r.enabled));
      await refused(s.owner("update public.notification_rules set enabled = false where type = 'break_glass'"), '23514');
    });
  });

  test('the price table has an example row per tier and a classifier for every provider', async () => {
    await db.scenario(async (s) => {
      const rows = await s.as(
        db.people.admin,
        `select provider, array_agg(coalesce(tier, '-') || case when classifier then '+c' else '' end order by tier, classifier) as kinds,
                bool_and(is_example) as examples
           from public.model_prices group by provider order by provider`,
      );
      const kinds = ['economy', 'economy+c', 'premium', 'standard'];
      assert.deepEqual(rows, ['anthropic', 'azure_openai', 'google', 'openai'].map((provider) => ({ provider, kinds, examples: true })));
    });
  });
});
