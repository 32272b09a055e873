import { describe, expect, it, vi } from 'vitest';

import { BACKEND, json } from '../server/test_support';
import { SETUP_SECRET_HEADER } from './admin';
import { SetupWizard, type WizardHost } from './controller';
import { SECRET, SERVICE_KEY, harness, savedView } from './test_support';

const status = (fields: Record<string, unknown> = {}) =>
  json({ adminCreated: false, serverVersion: '1.1.0', publishableKey: 'sb_publishable_1', thisDeviceRegistered: false, ...fields });

const admin = {
  username: 'asha',
  displayName: 'Asha Rao',
  password: 'password 123',
  passwordAgain: 'password 123',
  level2Password: 'level two 456',
  level2Again: 'level two 456',
};

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

describe('the set-up wizard with a stubbed host', () => {
  it('sets up a company’s own server from the first page to the signed-in Administrator', async () => {
    const h = harness({
      run: async (target, onProgress) => {
        expect(target).toEqual({
          kind: 'self_hosted',
          serverUrl: 'https://srv.example.com',
          serviceKey: SERVICE_KEY,
          clientSlug: 'acme',
        });
        onProgress({ step: 'connect', status: 'done', done: 1, total: 6, detail: null });
        onProgress({ step: 'migrations', status: 'active', done: 1, total: 6, detail: 'Migration 4 of 6' });
        expect(h.wizard.view.progress!.rows[1]).toMatchObject({ status: 'active', detail: 'Migration 4 of 6' });
        return { backendUrl: BACKEND, publishableKey: 'sb_publishable_1' };
      },
      server: (body, headers) => {
        expect(headers[SETUP_SECRET_HEADER]).toBe(SECRET);
        return body.action === 'status' ? status() : json({ ok: true, userId: 'u-1' });
      },
    });
    const { wizard, calls } = h;
    await wizard.open();
    expect(wizard.view.page).toBe(1);
    // Nothing is recorded before page 1 is passed.
    expect(calls).toEqual(['load']);

    wizard.chooseKind('self_hosted');
    await wizard.next();
    expect(calls.slice(1)).toEqual(['start', 'mark(2)']);
    expect(wizard.view.page).toBe(2);
    expect(h.app.get().setup?.wizardStep).toBe(2);

    wizard.choose({ serverUrl: 'https://srv.example.com/' });
    await wizard.next();
    expect(wizard.view.page).toBe(2);
    wizard.setServiceKey(SERVICE_KEY);
    await wizard.next();
    await wizard.next();
    expect(wizard.view.page).toBe(3);
    wizard.choose({ clientSlug: 'acme' });
    await wizard.next();
    expect(wizard.view.page).toBe(4);

    await wizard.install();
    expect(wizard.view.failure).toBeNull();
    expect(wizard.view.progress!.rows.every((r) => r.status === 'done')).toBe(true);
    await wizard.next();
    expect(wizard.view.page).toBe(5);
    await vi.waitFor(() => expect(wizard.view.adminMode).toBe('create'));

    await wizard.createAdministrator(admin);
    const tail = calls.slice(calls.indexOf('mark(5,"asha")'));
    expect(tail.filter((c) => c !== 'secret')).toEqual([
      'mark(5,"asha")',
      'save("https://abc.example.co","sb_publishable_1")',
      'forget',
      'clear',
      'signIn@5',
    ]);
    const create = JSON.parse(String(h.network.calls.at(-1)!.init.body));
    expect(create).toMatchObject({ action: 'createAdmin', username: 'asha', device: { deviceId: h.device.deviceId } });
    expect(wizard.view).toMatchObject({ finished: true, signedIn: true });

    await wizard.finish();
    expect(h.finishConnected).toHaveBeenCalledWith({ backendUrl: BACKEND, publishableKey: 'sb_publishable_1' }, true);
  });

  it('stays on page 1 with a message when the set-up record cannot be made', async () => {
    const h = harness({ start: async () => Promise.reject('IO') });
    await h.wizard.open();
    h.wizard.chooseKind('new_cloud');
    await h.wizard.next();
    expect(h.wizard.view.page).toBe(1);
    expect(h.wizard.view.failure?.code).toBe('IO');
    expect(h.calls).not.toContain('mark(2)');
  });

  it('sends the administrator back to the account page when Supabase access ran out during the run', async () => {
    const h = harness({
      saved: savedView({ wizardStep: 4, completedSteps: ['supabase_access'] }),
      run: async (_t, onProgress) => {
        onProgress({ step: 'api_keys', status: 'active', done: 0, total: 6, detail: null });
        throw 'SUPABASE_ACCESS_NEEDED';
      },
    });
    await h.wizard.open();
    h.wizard.chooseKind('existing_cloud');
    await h.wizard.next();
    await h.wizard.next();
    await settle();
    expect(h.wizard.view.page).toBe(3);
    h.wizard.choose({ projectRef: 'aaaabbbbccccddddeeee', clientSlug: 'acme' });
    await h.wizard.next();
    await h.wizard.install();
    expect(h.wizard.view.failure).toMatchObject({ code: 'SUPABASE_ACCESS_NEEDED', action: 'reconnect_account' });
    expect(h.wizard.view.progress!.rows[0]!.status).toBe('failed');
    expect(h.wizard.view.accountConnected).toBe(false);
    // Page 5 stays closed; the account page is open again.
    h.wizard.goTo(5);
    expect(h.wizard.view.page).toBe(4);
    h.wizard.goTo(2);
    expect(h.wizard.view.page).toBe(2);
  });

  it('continues a finished run on page 5 and registers this PC when the Administrator already exists', async () => {
    const saved = savedView({
      wizardStep: 5,
      provider: 'self_hosted',
      serverUrl: BACKEND,
      backendUrl: BACKEND,
      publishableKey: 'sb_publishable_1',
      adminUsername: 'asha',
    });
    const h = harness({
      saved,
      server: (body) => {
        if (body.action === 'status') return status();
        if (body.action === 'createAdmin') return json({ error: { code: 'SETUP_DONE' } }, 409);
        return json({ ok: true });
      },
    });
    await h.wizard.open();
    expect(h.wizard.view.page).toBe(5);
    await vi.waitFor(() => expect(h.wizard.view.adminMode).toBe('create'));
    await h.wizard.createAdministrator(admin);
    expect(h.wizard.view.adminMode).toBe('register');
    expect(h.wizard.view.failure?.action).toBe('register_pc');
    expect(h.calls.some((c) => c.startsWith('save'))).toBe(false);

    await h.wizard.registerThisPc({ username: 'asha', password: 'password 123' });
    expect(JSON.parse(String(h.network.calls.at(-1)!.init.body))).toMatchObject({ action: 'registerAdminDevice' });
    expect(h.wizard.view.finished).toBe(true);
    expect(h.calls).toContain('clear');
  });

  it('stops a waiting browser sign-in and says so without leaving the page', async () => {
    const h = harness({ saved: savedView() });
    let reject!: (reason: unknown) => void;
    (h.wizard as unknown as { deps: { host: WizardHost } }).deps.host.provisionOauthBegin = () =>
      new Promise((_, r) => (reject = r));
    await h.wizard.open();
    const pending = h.wizard.signInWithSupabase();
    expect(h.wizard.view.busy).toBe('oauth');
    await h.wizard.cancel();
    expect(h.calls).toContain('cancel');
    reject('CANCELLED');
    await pending;
    expect(h.wizard.view.busy).toBeNull();
    expect(h.wizard.view.failure).toMatchObject({ code: 'CANCELLED', action: 'none' });
    expect(h.wizard.view.accountConnected).toBe(false);
  });

  it('keeps its view in the application state, and nothing there once the set-up has been left', async () => {
    const h = harness({ saved: savedView() });
    const seen: unknown[] = [];
    h.app.subscribe((state) => seen.push(state.setup?.wizard));
    await h.wizard.open();
    h.wizard.chooseKind('new_cloud');
    const setup = h.app.get().setup!;
    expect(setup.wizard).toBe(h.wizard.view);
    expect(setup.wizard).toMatchObject({ kind: 'new_cloud', opened: true });
    expect(setup.wizardStep).toBe(h.wizard.view.page);
    expect(seen.at(-1)).toBe(h.wizard.view);

    // Choosing what is already chosen changes nothing and tells nobody.
    const notified = seen.length;
    h.wizard.choose({ projectName: h.wizard.view.projectName });
    expect(seen).toHaveLength(notified);

    // Work still running when the wizard is left does not bring the set-up back.
    h.app.set({ phase: 'first_start', setup: null });
    h.wizard.choose({ projectName: 'later' });
    expect(h.app.get().setup).toBeNull();
    expect(h.wizard.view.projectName).toBe('later');
  });

  it('starts from its own first view, not from one an earlier wizard left in the application state', async () => {
    const first = harness({ saved: savedView() });
    await first.wizard.open();
    first.wizard.chooseKind('self_hosted');
    const again = new SetupWizard({ ...first.wizard['deps'], app: first.app });
    expect(again.view).toMatchObject({ kind: null, opened: false });
    await again.open();
    again.chooseKind('new_cloud');
    expect(first.app.get().setup?.wizard).toBe(again.view);
  });

  it('starts over by forgetting the access and deleting the record', async () => {
    const h = harness({ saved: savedView() });
    await h.wizard.open();
    await h.wizard.startOver();
    expect(h.calls.slice(-2)).toEqual(['forget', 'clear']);
    expect(h.leave).toHaveBeenCalled();
  });
});
