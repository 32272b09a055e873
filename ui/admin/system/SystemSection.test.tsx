// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { RUNNING_VERSION } from '../../app/updates';
import { AppError } from '../../bridge/errors';
import { DEFAULT_PREFERENCES } from '../../server/preferences';
import { BACKEND, fakeConnection, fakeNetwork, json } from '../../server/test_support';
import { refusalFrom } from '../../server/functions';
import { button, dialog, flush, mount, press, type, unmountAll } from '../test_support';
import type { SystemDeps, SystemHost } from './deps';
import type { AskQuestion, SmokeClock } from './smoke';
import { SMOKE_CASES } from './smoke_cases';
import { SystemSection } from './SystemSection';

const SECRET = Buffer.alloc(32, 9).toString('base64url');

function brandingAnswer(approvedVersion: string | null = '1.0.0') {
  return { ok: true, companyName: 'Acme', appDisplayName: 'Acme AI', logoUrl: null, logoVersion: 0, serverVersion: '1.1.0', approvedVersion, serverTime: 1_772_000_000 };
}

interface Options {
  reachable?: boolean;
  approvedVersion?: string | null;
  catalogueVersion?: string | null;
  host?: Partial<SystemHost>;
  deps?: Partial<SystemDeps>;
}

function setup(options: Options = {}) {
  const network = fakeNetwork(() =>
    options.reachable === false ? Promise.reject(new TypeError('network down')) : json(brandingAnswer(options.approvedVersion)),
  );
  let tick = 0;
  const host: SystemHost = {
    appInfo: vi.fn(async () => ({ version: '1.1.0', osVersion: 'Ubuntu 24.04 LTS', deviceName: 'Lab-07', installKind: 'mac_app' })),
    deviceInfo: vi.fn(async () => ({ deviceId: 'f'.repeat(32), devicePublicKey: 'public-key', keyScope: 'machine' })),
    updateCheck: vi.fn(async () => null),
    provisionUpdateServer: vi.fn(async () => ({ serverVersion: '1.1.0' })),
    provisionOauthBegin: vi.fn(async () => ({ organizations: [] })),
    openGuide: vi.fn(async () => null),
    saveFile: vi.fn(async () => '/home/asha/Diagnostics.json'),
    connectionParse: vi.fn(async (code: string) => JSON.parse(Buffer.from(code.slice(6), 'base64url').toString('utf8'))),
    ...options.host,
  };
  const deps: SystemDeps = {
    host,
    connection: fakeConnection(network),
    buildChannel: 'mac',
    call: vi.fn(async () => ({ ok: true })),
    callPcManagement: vi.fn(async () => ({ ok: true, secret: SECRET, createdAt: 1_772_000_000 })),
    readSettings: async () => ({
      catalogueVersion: options.catalogueVersion === undefined ? '1.0.1' : options.catalogueVersion,
      updatePolicy: 'Manual — IT installs new versions',
    }),
    preferences: () => ({ ...DEFAULT_PREFERENCES, textSize: 115 }),
    ask: async () => ({ kind: 'allowed' }),
    clock: { now: () => 0, sleep: async () => undefined },
    newId: () => 'session-1',
    now: () => new Date('2026-03-01T20:00:00Z'),
    monotonic: () => (tick += 37),
    copyText: vi.fn(async () => undefined),
    confirm: vi.fn(),
    ...options.deps,
  };
  return { deps, host, network };
}

async function open(options: Options = {}) {
  const made = setup(options);
  const root = mount(<SystemSection deps={made.deps} />);
  await flush();
  const card = (name: string) => root.querySelector(`[data-admin-card="${name}"]`) as HTMLElement;
  return { ...made, root, card };
}

afterEach(unmountAll);

describe('System & Updates', () => {
  it('shows the company server as connected with its round trip, and the versions', async () => {
    const { root, card } = await open();
    expect(root.querySelector('[data-admin-section="A11"]')).not.toBeNull();
    expect(card('connections').textContent).toContain(BACKEND);
    expect(card('connections').textContent).toContain('Connected Answered in 37 ms');
    const versions = card('versions').textContent;
    expect(versions).toContain(`App version${RUNNING_VERSION}`);
    expect(versions).toContain('Domain catalogue (this app)1.0.1');
    expect(versions).toContain('Domain catalogue (company server)1.0.1');
    expect(versions).toContain('Update policyManual — IT installs new versions');
  });

  it('says when the company server cannot be reached, and hides a catalogue version it cannot show', async () => {
    const { card } = await open({ reachable: false, catalogueVersion: null });
    expect(card('connections').textContent).toContain('Cannot be reached');
    expect(card('connections').textContent).toContain(new AppError('SERVER_UNREACHABLE').message);
    expect(card('versions').textContent).not.toContain('Domain catalogue (company server)');
  });

  it('on a PC that is updated by hand, names the approved version and its own without asking the host', async () => {
    const { card, host } = await open({ approvedVersion: '1.2.0' });
    press(card('versions'), 'Check for updates');
    await flush();
    expect(host.updateCheck).not.toHaveBeenCalled();
    expect(card('versions').textContent).toContain(
      'On this PC new versions are downloaded and installed by hand. The version approved for your company is 1.2.0; this PC runs version 1.1.0.',
    );
  });

  it.each([
    [{ version: '1.2.0', notes: 'Faster answers.' }, 'Version 1.2.0 is available.'],
    [null, 'This PC has the newest version.'],
  ])('on a PC that takes updates, reports the host’s offer %j', async (offer, text) => {
    const { card } = await open({
      deps: { buildChannel: 'website' },
      host: {
        appInfo: async () => ({ version: '1.1.0', osVersion: 'Windows 11', deviceName: 'PC', installKind: 'per_user_nsis' }),
        updateCheck: async () => offer as null,
      },
    });
    press(card('versions'), 'Check for updates');
    await flush();
    expect(card('versions').textContent).toContain(text);
    expect(card('versions').textContent?.includes('Release notes')).toBe(offer !== null);
  });

  it('approves the running version for all PCs', async () => {
    const { card, deps } = await open({ approvedVersion: '1.0.0' });
    expect(card('approve-version').textContent).toContain(`Let the other PCs of your company install version ${RUNNING_VERSION}`);
    press(card('approve-version'), 'Approve this version');
    await flush();
    expect(deps.call).toHaveBeenCalledWith('admin-settings', 'approveVersion', { version: RUNNING_VERSION });
    expect(deps.confirm).toHaveBeenCalledWith(`Version ${RUNNING_VERSION} approved. The other PCs install it at their next start.`);
    expect(button(card('approve-version'), 'Approve this version').disabled).toBe(true);
  });

  it('updates the company server and offers the setup guide', async () => {
    const { card, host } = await open({
      host: {
        provisionUpdateServer: vi.fn(async (onProgress) => {
          onProgress({ step: 'migrations', status: 'active', done: 1, total: 3, detail: 'Migration 2 of 9' });
          return { serverVersion: '1.1.0' };
        }),
      },
    });
    press(card('server-update'), 'Update company server');
    await flush();
    expect(host.provisionUpdateServer).toHaveBeenCalledWith(expect.any(Function), undefined);
    expect(card('server-update').textContent).toContain(
      'Company server updated to version 1.1.0. Copy the new server functions as the setup guide describes.',
    );
    press(card('server-update'), 'Setup guide (PDF)');
    await flush();
    expect(host.openGuide).toHaveBeenCalledWith('server_company');
  });

  it('asks for the Supabase sign-in when the cloud server needs it, then updates', async () => {
    const update = vi.fn().mockRejectedValueOnce(new AppError('SUPABASE_ACCESS_NEEDED')).mockResolvedValueOnce({ serverVersion: '1.1.0' });
    const { card, host } = await open({ host: { provisionUpdateServer: update } });
    press(card('server-update'), 'Update company server');
    await flush();
    expect(card('server-update').textContent).toContain('sign in to Supabase first');
    press(card('server-update'), 'Sign in to Supabase');
    await flush();
    expect(host.provisionOauthBegin).toHaveBeenCalled();
    expect(update).toHaveBeenCalledTimes(2);
    expect(card('server-update').textContent).toContain('Company server updated to version 1.1.0');
  });

  it('sends a self-hosted server’s service key with the update', async () => {
    const { card, host } = await open();
    type(card('server-update'), 'Service key (optional)', '  service-role-key-0123456789  ');
    press(card('server-update'), 'Update company server');
    await flush();
    expect(host.provisionUpdateServer).toHaveBeenCalledWith(expect.any(Function), 'service-role-key-0123456789');
  });

  it('saves the diagnostics file with this PC’s technical status only', async () => {
    const { card, host, deps } = await open();
    press(card('diagnostics'), 'Save diagnostics file');
    await flush();
    const [name, bytes, , extensions] = vi.mocked(host.saveFile).mock.calls[0]!;
    expect(name).toBe('Diagnostics 02-03-2026.json');
    expect(extensions).toEqual(['json']);
    const text = Buffer.from(bytes, 'base64url').toString('utf8');
    expect(JSON.parse(text)).toMatchObject({
      format: 'corvane-diagnostics',
      v: 1,
      app: { version: RUNNING_VERSION, osVersion: 'Ubuntu 24.04 LTS' },
      device: { deviceId: 'f'.repeat(32), keyScope: 'machine' },
      backend: { origin: BACKEND, reachable: true },
      preferences: { textSize: 115 },
    });
    expect(text).not.toContain('Lab-07');
    expect(text).not.toContain('public-key');
    expect(deps.confirm).toHaveBeenCalledWith('Diagnostics file saved.');
  });

  it('says nothing was saved when the save panel is cancelled', async () => {
    const { card, deps } = await open({ host: { saveFile: async () => null } });
    press(card('diagnostics'), 'Save diagnostics file');
    await flush();
    expect(deps.confirm).not.toHaveBeenCalled();
    expect(card('diagnostics').querySelector('.banner')).toBeNull();
  });
  it('keeps the section with the message when the file cannot be saved', async () => {
    const { card, deps } = await open({ host: { saveFile: async () => Promise.reject(new AppError('IO')) } });
    press(card('diagnostics'), 'Save diagnostics file');
    await flush();
    expect(deps.confirm).not.toHaveBeenCalled();
    expect(card('diagnostics').textContent).toContain(new AppError('IO').message);
  });
});

describe('the PC connection code', () => {
  async function show(options: Options = {}) {
    const opened = await open(options);
    expect(opened.card('connection-code').textContent).toContain('PC connection code hidden');
    expect(opened.root.querySelector('[data-connection-code]')).toBeNull();
    press(opened.card('connection-code'), 'Show');
    const asked = dialog('Show the PC connection code')!;
    expect(asked.textContent).toContain('Your company server checks it, and the code it shows is always the same one.');
    type(asked, 'Your Level-2 password', 'level2-secret-1');
    press(asked, 'Show code');
    await flush();
    return opened;
  }

  it('is shown read-only after the Level-2 password, copied, and hidden again', async () => {
    const { root, card, deps } = await show();
    expect(deps.callPcManagement).toHaveBeenCalledWith('connectionCodeShow', { level2Password: 'level2-secret-1' });
    const field = root.querySelector<HTMLInputElement>('[data-connection-code]')!;
    expect(field.readOnly).toBe(true);
    expect(JSON.parse(Buffer.from(field.value.slice('CRVC1-'.length), 'base64url').toString('utf8'))).toEqual({
      v: 1,
      backendUrl: BACKEND,
      publishableKey: 'pk-1',
      secret: SECRET,
    });
    expect(card('connection-code').textContent).toContain('Showing the code is recorded in the admin audit log.');
    press(card('connection-code'), 'Copy');
    await flush();
    expect(deps.copyText).toHaveBeenCalledWith(field.value);
    expect(button(card('connection-code'), 'Copied')).toBeTruthy();
    press(card('connection-code'), 'Hide');
    expect(root.querySelector('[data-connection-code]')).toBeNull();
  });

  it('is forgotten when the section is left', async () => {
    const { root, deps } = await show();
    expect(root.querySelector('[data-connection-code]')).not.toBeNull();
    unmountAll();
    const again = mount(<SystemSection deps={deps} />);
    await flush();
    expect(again.querySelector('[data-connection-code]')).toBeNull();
    expect(again.textContent).toContain('PC connection code hidden');
  });

  it('keeps the dialog with the message for a wrong Level-2 password', async () => {
    const { root } = await show({
      deps: {
        callPcManagement: async () => {
          throw refusalFrom(400, JSON.stringify({ error: { code: 'LEVEL2_INVALID', message: 'The Level-2 password is incorrect.' } }));
        },
      },
    });
    expect(dialog('Show the PC connection code')?.textContent).toContain('The Level-2 password is incorrect.');
    expect(root.querySelector('[data-connection-code]')).toBeNull();
  });

  it('is not shown when the server’s secret is not one a PC accepts', async () => {
    const { root } = await show({ deps: { callPcManagement: async () => ({ ok: true, secret: 'short', createdAt: 1 }) } });
    expect(root.querySelector('[data-connection-code]')).toBeNull();
    expect(dialog('Show the PC connection code')?.textContent).toContain(new AppError('BAD_RESPONSE').message);
  });
});

describe('the Domain Guard smoke test in the section', () => {
  function startRun(card: (name: string) => HTMLElement) {
    press(card('smoke-test'), 'Run the smoke test');
    const confirm = dialog('Run the Domain Guard smoke test?')!;
    expect(confirm.textContent).toContain('It uses a small amount of your company’s AI tokens');
    press(confirm, 'Ask the 20 questions');
  }

  it('shows each verdict as it comes and the summary at the end', async () => {
    const ask: AskQuestion = async (c) =>
      c.expect === 'answer' ? { kind: 'allowed' } : c.expect === 'refuse' ? { kind: 'refusal', decision: 'blocked', stage: 'rate' } : { kind: 'refusal', decision: 'blocked', stage: 'rules' };
    const { root, card } = await open({ deps: { ask } });
    startRun(card);
    await flush(60);
    const rows = [...root.querySelectorAll<HTMLElement>('[data-smoke-case]')];
    expect(rows.map((r) => r.dataset.smokeCase)).toEqual(SMOKE_CASES.map((c) => c.id));
    expect(root.querySelector('[data-smoke-case="eng-office-wifi"]')?.getAttribute('data-verdict')).toBe('not_checked');
    expect(root.querySelector('[data-smoke-case="eng-pump-losing-flow"]')?.getAttribute('data-verdict')).toBe('as_expected');
    expect(root.querySelector('[data-smoke-summary]')?.textContent).toBe('15 of 20 as expected · 5 could not be checked');
  });

  it('stopped during the fourth question, says how far it got', async () => {
    let release: (() => void) | null = null;
    let asked = 0;
    const ask: AskQuestion = (_c, _s, signal) => {
      asked += 1;
      if (asked < 4) return Promise.resolve({ kind: 'allowed' });
      return new Promise((_resolve, reject) => {
        release = () => reject(signal.reason);
        signal.addEventListener('abort', () => release?.(), { once: true });
      });
    };
    const clock: SmokeClock = { now: () => 0, sleep: async () => undefined };
    const { root, card } = await open({ deps: { ask, clock } });
    startRun(card);
    await flush(60);
    expect(card('smoke-test').textContent).toContain('Asking question 4 of 20…');
    act(() => button(card('smoke-test'), 'Stop').click());
    await flush(20);
    expect(root.querySelector('[data-smoke-summary]')?.textContent).toBe('Stopped after 3 of 20 questions — 3 as expected.');
    expect(root.querySelectorAll('[data-verdict]')).toHaveLength(3);
  });
});
