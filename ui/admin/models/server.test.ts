// The AI and budget sections against the company server on the platform
// stand-in: what the forms send is what admin-keys and admin-settings accept,
// and what the tables answer under the row rules reads back as it was saved.
import { describe, expect, it } from 'vitest';

import type { ServerConnection } from '../../server/connection';
import {
  appOnPc,
  signInOnPc,
  type Person,
  testCompanyForFile,
} from '../../signin/test_support';
import { companyBudgetFields, companyBudgetForm, domainLimitsFields } from '../budgets/budget_rules';
import { clientBudgetReads } from '../budgets/reads';
import { groupUsage, periodDays } from '../budgets/usage';
import { callAdmin, type AdminFunction } from '../forms/calls';
import { addKeyFields, keyTestResult } from './keys';
import { emptyPriceForm, setPriceFields } from './prices';
import { clientModelReads } from './reads';
import { routeForm, setRouteFields } from './routes';

const company = testCompanyForFile();

/** An Administrator signed in on a registered PC, with the app's own connection. */
async function administrator(): Promise<{ connection: ServerConnection; person: Person }> {
  const app = appOnPc();
  const person = await signInOnPc(company(), app, 'admin');
  return { connection: app.connection, person };
}

function sections(connection: ServerConnection) {
  const call = (fn: AdminFunction, action: string, fields: Record<string, unknown> = {}) =>
    callAdmin(fn, action, fields, { connection });
  return {
    call,
    models: clientModelReads(
      () => connection.supabase(),
      () => call('admin-users', 'list'),
    ),
    budgets: clientBudgetReads(() => connection.supabase()),
  };
}

describe('AI Models & API Keys on the company server', () => {
  it('adds a key, prices a model, routes to it and reads everything back', async () => {
    const { connection } = await administrator();
    const { call, models } = sections(connection);

    const added = await call(
      'admin-keys',
      'add',
      addKeyFields({ provider: 'openai', label: 'Main company key', apiKey: '  sk-test-0123456789WXYZ\n', baseUrl: '' }),
    );
    const keyId = added.id as string;
    const keys = await models.keys();
    expect(keys.find((key) => key.id === keyId)).toMatchObject({
      provider: 'openai',
      label: 'Main company key',
      keyLast4: 'WXYZ',
      status: 'untested',
      baseUrl: null,
    });

    // Whatever the provider says, the test's answer reads as one of the texts shown.
    const result = keyTestResult(await call('admin-keys', 'test', { providerId: keyId }));
    expect(result).not.toBeNull();

    const price = { ...emptyPriceForm('openai'), displayName: 'GPT house model', modelId: 'gpt-house-1', tier: 'standard' as const };
    await call('admin-settings', 'setPrice', setPriceFields({ ...price, inputPerMtok: '1.2345', outputPerMtok: '10' }));
    const prices = await models.prices();
    expect(prices.find((row) => row.displayName === 'GPT house model')).toMatchObject({
      modelId: 'gpt-house-1',
      inputPerMtok: 1.2345,
      cachedInputPerMtok: null,
      outputPerMtok: 10,
      isExample: false,
    });

    const form = {
      ...routeForm('domain', 'PRD', null),
      providerId: keyId,
      model: 'gpt-house-1',
      classifierProviderId: keyId,
      classifierModel: 'gpt-house-mini',
      maxOutputTokens: '4,096',
      temperature: '0.25',
    };
    const { routeId } = await call('admin-settings', 'setRoute', setRouteFields(form));
    const routes = await models.routes();
    const saved = routes.find((route) => route.id === routeId)!;
    expect(saved).toEqual({
      id: routeId,
      scope: 'domain',
      scopeId: 'PRD',
      providerId: keyId,
      model: 'gpt-house-1',
      classifierProviderId: keyId,
      classifierModel: 'gpt-house-mini',
      maxOutputTokens: 4_096,
      temperature: 0.25,
    });
    // Editing the route through the dialog's values changes it in place.
    await call('admin-settings', 'setRoute', setRouteFields({ ...routeForm('domain', 'PRD', saved), classifierProviderId: '', classifierModel: '' }));
    expect((await models.routes()).filter((route) => route.scope === 'domain' && route.scopeId === 'PRD')).toEqual([
      { ...saved, classifierProviderId: null, classifierModel: null },
    ]);
    await call('admin-settings', 'deleteRoute', { routeId, reason: 'Back to the default route' });
    expect((await models.routes()).some((route) => route.id === routeId)).toBe(false);

    await call('admin-settings', 'setUsdInrRate', { rate: 91.2345 });
    expect(await models.rate()).toBe(91.2345);

    await call('admin-keys', 'revoke', { providerId: keyId, reason: 'Rotated by the provider' });
    expect((await models.keys()).find((key) => key.id === keyId)).toMatchObject({ keyLast4: null, status: 'revoked' });
  });

  it('reads the domains and the users the route dialog offers', async () => {
    const { connection, person } = await administrator();
    const { models } = sections(connection);
    const domains = await models.domains();
    expect(domains).toHaveLength(19);
    expect(domains.filter((domain) => domain.tier === 'premium').map((domain) => domain.id)).toEqual(['LRA', 'PRD', 'QQV', 'RND', 'ENG']);
    expect((await models.users()).some((user) => user.id === person.id && user.username === person.username)).toBe(true);
  });
});

describe('Token Limits & Budgets on the company server', () => {
  it('saves the company budget and a domain’s limits, and resets the domain', async () => {
    const { connection } = await administrator();
    const { call, budgets } = sections(connection);
    const form = { ...companyBudgetForm(null), monthlyCostLimit: '1,234.56', currency: 'USD' as const, alertPcts: [60, 80], dailyTokens: '2,000,000' };
    await call('admin-settings', 'setBudget', companyBudgetFields(form));
    const clientBudget = (await budgets.budgets()).find((budget) => budget.scope === 'client');
    expect(clientBudget).toMatchObject({ monthlyCostLimit: 1_234.56, currency: 'USD', alertPcts: [60, 80], action: 'block', dailyTokens: 2_000_000 });
    expect(companyBudgetForm(clientBudget!)).toEqual({ ...form, monthlyCostLimit: '1234.56' });

    await call('admin-settings', 'setBudget', domainLimitsFields('CAN', { userDailyTokens: '20,000', dailyTokens: '' }, null));
    const domain = (await budgets.budgets()).find((budget) => budget.scope === 'domain' && budget.scopeId === 'CAN')!;
    expect(domain).toMatchObject({ userDailyTokens: 20_000, dailyTokens: null, monthlyCostLimit: null });
    await call('admin-settings', 'deleteBudget', { budgetId: domain.id, reason: 'Back to the catalogue default' });
    expect((await budgets.budgets()).some((budget) => budget.id === domain.id)).toBe(false);
  });

  it('reads the usage of the IST month with the classifier and the refusals', async () => {
    const { connection, person } = await administrator();
    const { budgets } = sections(connection);
    await company().query(
      `select private.add_usage($1, 'ENG', 'anthropic', 'claude-x', 'main', 1000, 200, 100, 0.012, 1, 0),
              private.add_usage($1, 'ENG', 'anthropic', 'claude-x', 'classifier', 300, 5, 0, 0.0004, 1, 0),
              private.add_usage($1, 'ENG', null, null, 'main', 0, 0, 0, 0, 1, 1)`,
      [person.id],
    );
    const { from, to } = periodDays('month', new Date());
    const rows = (await budgets.usage(from, to)).filter((row) => row.userId === person.id);
    expect(rows).toHaveLength(3);
    const names = { user: () => person.username, domain: () => 'Engineering' };
    expect(groupUsage(rows, 'model', names).map((group) => [group.label, group.tokens, group.blocked])).toEqual([
      ['claude-x', 1_200, 0],
      ['claude-x (classifier)', 305, 0],
      ['No model (refused before the AI)', 0, 1],
    ]);
  });
});
