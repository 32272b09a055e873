import { describe, expect, it } from 'vitest';

import { savedView } from './test_support';

import {
  EMPTY_CHOICES,
  buildTarget,
  canOpen,
  installed,
  nextPage,
  normaliseServerUrl,
  openWizard,
  pageComplete,
  projectLocked,
  readSetupView,
  suggestClientSlug,
  targetErrors,
  type WizardState,
} from './wizard';

const view = savedView;

const fresh = (): WizardState => openWizard(null);

describe('reading the saved set-up', () => {
  it.each([
    ['a wrong version', { v: 2 }],
    ['step 0', { wizardStep: 0 }],
    ['step 6', { wizardStep: 6 }],
    ['a fractional step', { wizardStep: 2.5 }],
  ])('ignores a view with %s', (_, fields) => {
    expect(readSetupView(view(fields))).toBeNull();
  });

  it.each([
    ['nothing run yet', {}, null],
    ['a self-hosted server', { provider: 'self_hosted', serverUrl: 'https://srv.example.com' }, 'self_hosted'],
    ['a requested project', { provider: 'supabase_cloud', createRequestedAt: 1_700_000_000 }, 'new_cloud'],
    ['a chosen organisation', { provider: 'supabase_cloud', completedSteps: ['supabase_access', 'organization'] }, 'new_cloud'],
    ['an adopted project', { provider: 'supabase_cloud', projectRef: 'abcdefghijklmnopqrst' }, 'existing_cloud'],
    ['a cloud run that stopped before any project', { provider: 'supabase_cloud' }, null],
  ])('infers the kind from %s', (_, fields, kind) => {
    expect(openWizard(readSetupView(view(fields))).kind).toBe(kind);
  });
});

describe('page order', () => {
  it('opens a new set-up on page 1 and allows page 2 only after a kind is chosen', () => {
    const state = fresh();
    expect(state.page).toBe(1);
    expect(nextPage(state)).toBeNull();
    expect(nextPage({ ...state, kind: 'new_cloud' })).toBe(2);
    expect(canOpen({ ...state, kind: 'new_cloud' }, 3)).toBe(false);
  });

  it('needs a connected account for a cloud project and an address and key for an own server', () => {
    const cloud = { ...fresh(), kind: 'existing_cloud' as const, page: 2 as const };
    expect(pageComplete(cloud, 2)).toBe(false);
    expect(pageComplete({ ...cloud, accountConnected: true }, 2)).toBe(true);
    const own = { ...fresh(), kind: 'self_hosted' as const, serverUrl: 'https://srv.example.com' };
    expect(pageComplete(own, 2)).toBe(false);
    expect(pageComplete({ ...own, serviceKeyEntered: true }, 2)).toBe(true);
    expect(pageComplete({ ...own, serverUrl: 'http://srv.example.com', serviceKeyEntered: true }, 2)).toBe(false);
  });

  it('opens page 5 only for the server the last run installed', () => {
    const state: WizardState = {
      ...fresh(),
      kind: 'existing_cloud',
      accountConnected: true,
      projectRef: 'aaaabbbbccccddddeeee',
      clientSlug: 'acme',
      connection: { backendUrl: 'https://aaaabbbbccccddddeeee.supabase.co', publishableKey: 'pk' },
      connectionFor: 'existing:aaaabbbbccccddddeeee',
    };
    expect(installed(state)).toBe(true);
    expect(canOpen(state, 5)).toBe(true);
    // Another project chosen afterwards: the run must be made again.
    const changed = { ...state, projectRef: 'zzzzbbbbccccddddeeee' };
    expect(installed(changed)).toBe(false);
    expect(canOpen(changed, 5)).toBe(false);
    expect(nextPage({ ...changed, page: 4 })).toBeNull();
  });

  it.each([
    ['a finished run', view({ wizardStep: 4, provider: 'self_hosted', serverUrl: 'https://srv.example.com', backendUrl: 'https://srv.example.com', publishableKey: 'pk' }), 5],
    ['an own server without its key in memory', view({ wizardStep: 4, provider: 'self_hosted', serverUrl: 'https://srv.example.com' }), 2],
    ['a cloud account connected, nothing chosen', view({ wizardStep: 3, completedSteps: ['supabase_access'] }), 1],
    ['a new project waiting to be created', view({ wizardStep: 4, provider: 'supabase_cloud', completedSteps: ['supabase_access'], createRequestedAt: 5, organizationSlug: 'org', projectName: 'corvane' }), 3],
    ['a record just made', view({ wizardStep: 2 }), 1],
  ])('continues %s on the right page', (_, saved, page) => {
    expect(openWizard(readSetupView(saved)).page).toBe(page);
  });
});

describe('target building and validation', () => {
  const base = { ...EMPTY_CHOICES, clientSlug: 'acme-pharma' };

  it('builds the three target shapes', () => {
    expect(buildTarget({ ...base, kind: 'new_cloud', organizationSlug: ' org-1 ', projectName: ' Corvane Acme ' })).toEqual({
      kind: 'supabase_cloud',
      organizationSlug: 'org-1',
      projectName: 'Corvane Acme',
      clientSlug: 'acme-pharma',
    });
    expect(buildTarget({ ...base, kind: 'existing_cloud', projectRef: 'abc123' })).toEqual({
      kind: 'supabase_cloud_existing',
      projectRef: 'abc123',
      clientSlug: 'acme-pharma',
    });
    expect(
      buildTarget({ ...base, kind: 'self_hosted', serverUrl: 'https://Srv.Example.com/' }, '  eyJhbGciOiJIUzI1NiJ9.key  '),
    ).toEqual({
      kind: 'self_hosted',
      serverUrl: 'https://srv.example.com',
      serviceKey: 'eyJhbGciOiJIUzI1NiJ9.key',
      clientSlug: 'acme-pharma',
    });
  });

  it.each([
    ['no kind', { kind: null }, 'kind'],
    ['a slug with capitals', { kind: 'existing_cloud', projectRef: 'abc', clientSlug: 'Acme' }, 'clientSlug'],
    ['a one-letter slug', { kind: 'existing_cloud', projectRef: 'abc', clientSlug: 'a' }, 'clientSlug'],
    ['a slug starting with a dash', { kind: 'existing_cloud', projectRef: 'abc', clientSlug: '-acme' }, 'clientSlug'],
    ['a 41-character slug', { kind: 'existing_cloud', projectRef: 'abc', clientSlug: 'a'.repeat(41) }, 'clientSlug'],
    ['a blank project name', { kind: 'new_cloud', organizationSlug: 'org', projectName: '   ' }, 'projectName'],
    ['a 257-character project name', { kind: 'new_cloud', organizationSlug: 'org', projectName: 'p'.repeat(257) }, 'projectName'],
    ['a project name with a line break', { kind: 'new_cloud', organizationSlug: 'org', projectName: 'a\nb' }, 'projectName'],
    ['no organisation', { kind: 'new_cloud', organizationSlug: '', projectName: 'p' }, 'organizationSlug'],
    ['a project ref with capitals', { kind: 'existing_cloud', projectRef: 'ABC' }, 'projectRef'],
    ['a server address with a path', { kind: 'self_hosted', serverUrl: 'https://srv.example.com/api' }, 'serverUrl'],
  ])('refuses %s', (_, fields, field) => {
    const choices = { ...base, ...fields } as typeof base;
    expect(Object.keys(targetErrors(choices))).toContain(field);
    expect(buildTarget(choices, 'k'.repeat(40))).toBeNull();
  });

  it.each([
    ['a 19-character key', 'k'.repeat(19)],
    ['a key with a space', `${'k'.repeat(20)} x`],
    ['a key with a non-ASCII character', `${'k'.repeat(20)}é`],
  ])('refuses an own server with %s', (_, key) => {
    expect(buildTarget({ ...base, kind: 'self_hosted', serverUrl: 'https://srv.example.com' }, key)).toBeNull();
  });

  it.each([
    ['https://srv.example.com', 'https://srv.example.com'],
    ['https://srv.example.com:8443/', 'https://srv.example.com:8443'],
    ['http://srv.example.com', null],
    ['https://user:pw@srv.example.com', null],
    ['https://srv.example.com/?a=1', null],
    ['https://srv.example.com/#top', null],
    ['https://srv.example.com?', null],
    ['srv.example.com', null],
    [`https://${'a'.repeat(2040)}.com`, null],
  ])('normalises the server address %#', (address, origin) => {
    expect(normaliseServerUrl(address)).toBe(origin);
  });

  it.each([
    ['Corvane Acme Pharma', 'corvane-acme-pharma'],
    ['  ÄCME  Labs!! ', 'acme-labs'],
    ['!!', ''],
    ['x'.repeat(39) + ' tail', 'x'.repeat(39)],
  ])('suggests the company short name for %s', (name, slug) => {
    expect(suggestClientSlug(name)).toBe(slug);
  });

  it('locks organisation and name once the new project was created', () => {
    const state = openWizard(
      readSetupView(
        view({ provider: 'supabase_cloud', createRequestedAt: 5, projectRef: 'abc', organizationSlug: 'org', projectName: 'p' }),
      ),
    );
    expect(projectLocked(state)).toBe(true);
    expect(projectLocked({ ...state, kind: 'existing_cloud' })).toBe(false);
  });
});
