// @vitest-environment jsdom
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { NOTIFICATIONS_SECTION, openAdminSection } from '../app/routes';
import { appStore, initialAppState, resetApp, type Profile } from '../app/state';
import { refusalFrom } from '../server/functions';
import { AdminScreen } from './AdminScreen';
import { AdminHome, NOT_AVAILABLE, NO_BUDGET } from './home/AdminHome';
import type { AdminHomeReads } from './home/reads';
import { ENROLLED_MESSAGE, NOT_RECORDED_MESSAGE, type MfaAuth } from './security/mfa';
import { CodesDialog, RecoveryCard } from './security/RecoveryCard';
import { TwoStepCard } from './security/TwoStepCard';
import type { SecurityReads } from './security/reads';
import { DEFAULT_SECURITY } from './security/rules';
import { SecuritySection } from './security/SecuritySection';
import { button, dialog, field, flush, mount, press, type, unmountAll } from './test_support';
import type { UsersData, UsersReads } from './users/records';
import { UsersSection } from './users/UsersSection';

const calls = vi.hoisted(() => ({ callAdmin: vi.fn() }));
vi.mock('./forms/calls', async (original) => ({ ...(await original<typeof import('./forms/calls')>()), callAdmin: calls.callAdmin }));

const ADMIN: Profile = { id: 'a-1', username: 'priya', displayName: 'Priya Nair', role: 'admin', domainId: null };
const BACKUP: Profile = { ...ADMIN, id: 'b-1', username: 'ravi', displayName: 'Ravi', role: 'backup_admin' };

beforeEach(() => {
  calls.callAdmin.mockReset();
});

afterEach(() => {
  unmountAll();
  appStore.set(initialAppState());
});

const refusal = (code: string, message: string, status = 400) => refusalFrom(status, JSON.stringify({ error: { code, message } }));

describe('the shell', () => {
  it('lists the sections with their codes, opens one, and the bell opens Notifications', async () => {
    appStore.set({ phase: 'app', profile: ADMIN, route: 'admin' });
    const root = mount(<AdminScreen />);
    expect(root.querySelector('h1')?.textContent).toBe('Admin Settings');
    expect([...root.querySelectorAll('[data-admin-nav]')].map((b) => b.getAttribute('data-admin-nav'))).toEqual([
      'A1', 'A2', 'A3', 'A4', 'A5', 'A6', 'A7', 'A8', 'A9', 'A11',
    ]);
    expect(root.querySelector('[data-admin-section="A1"]')).not.toBeNull();

    act(() => (root.querySelector('[data-admin-nav="A7"]') as HTMLButtonElement).click());
    expect(root.querySelector('[data-admin-section="A7"]')).not.toBeNull();
    expect(root.querySelector('[data-admin-nav="A7"]')?.getAttribute('aria-current')).toBe('page');

    act(() => appStore.set({ route: 'home' }));
    act(() => openAdminSection(NOTIFICATIONS_SECTION));
    expect(appStore.get().route).toBe('admin');
    expect(root.querySelector('[data-admin-section="A6"]')).not.toBeNull();

    // Whoever signs in next starts at Admin Home.
    act(() => resetApp({ profile: BACKUP, route: 'admin' }));
    expect(root.querySelector('[data-admin-section="A1"]')).not.toBeNull();
    await flush();
  });
});

describe('Admin Home', () => {
  const reads = (over: Partial<AdminHomeReads> = {}): AdminHomeReads => ({
    activity: async () => ({ activeUsers: 3, prompts: 1_234, blocked: 5 }),
    usage: async () => ({ today: 12_500, month: 1_250_000, monthCostUsd: 10 }),
    budget: async () => ({ budget: { monthly_cost_limit: 1_000, currency: 'INR' }, rate: 88 }),
    unusedRecoveryCodes: async () => 4,
    ...over,
  });
  const card = (root: HTMLElement, id: string) => root.querySelector(`[data-admin-card="${id}"]`)?.textContent ?? '';

  it('fills each card from its read', async () => {
    const root = mount(<AdminHome reads={reads()} now={new Date('2026-12-14T20:00:00Z')} />);
    await flush();
    expect(card(root, 'activity')).toContain('Active users3');
    expect(card(root, 'activity')).toContain('Prompts1,234');
    expect(card(root, 'activity')).toContain('IST day 15-12-2026');
    expect(card(root, 'tokens')).toContain('This month1,250,000');
    // US$10 at ₹88 is ₹880 of ₹1,000: 88 %, a high meter.
    expect(card(root, 'cost')).toContain('₹880.00');
    expect(card(root, 'cost')).toContain('88 % of ₹1,000.00');
    expect(root.querySelector('[data-admin-card="cost"] .progress--high')).not.toBeNull();
    expect(card(root, 'cost')).toContain('₹88.00 for 1 US$');
    expect(card(root, 'alerts')).toContain('No alerts.');
  });

  it('shows a card that cannot load as not available and the rest as usual; no budget and no codes are said', async () => {
    const root = mount(
      <AdminHome
        reads={reads({
          activity: () => Promise.reject(new Error('down')),
          budget: async () => ({ budget: null, rate: 88 }),
          unusedRecoveryCodes: async () => 0,
        })}
      />,
    );
    await flush();
    expect(card(root, 'activity')).toContain(NOT_AVAILABLE);
    expect(card(root, 'tokens')).not.toContain(NOT_AVAILABLE);
    expect(card(root, 'cost')).toContain(NO_BUDGET);
    expect(card(root, 'alerts')).toContain('Recovery codes');
    press(root, 'Open Security');
    expect(appStore.get().adminSection).toBe('A9');
  });
});

const USER_ROW = {
  id: '2b1c2d1e-0000-4000-8000-000000000001',
  username: 'asha',
  displayName: 'Asha Rao',
  role: 'user' as const,
  domainId: 'QQV',
  domainName: 'QA / QC / Validation',
  status: 'locked' as const,
  failedLogins: 5,
  dailyTokenLimit: null,
  routeOverrideId: null,
  level2Set: true,
  level2Locked: false,
  lastLoginAt: null,
  createdAt: null,
};

function usersReads(): UsersReads & { loads: number } {
  const data: UsersData = {
    users: [
      USER_ROW,
      { ...USER_ROW, id: '2b1c2d1e-0000-4000-8000-000000000002', username: 'priya', displayName: 'Priya Nair', role: 'admin', domainId: null, domainName: null, status: 'active' },
    ],
    domains: [
      { id: 'QQV', name: 'QA / QC / Validation', group_name: 'Manufacturing Plant', enabled: true, default_tier: 'premium', default_daily_tokens: 150_000, sort_order: 10 },
      { id: 'CAN', name: 'Canteen', group_name: 'Common (Office & Plant)', enabled: false, default_tier: 'economy', default_daily_tokens: 50_000, sort_order: 19 },
    ],
    routeLabels: new Map(),
    userRoutes: [],
  };
  const reads = { loads: 0, load: async () => (reads.loads++, data) };
  return reads;
}

describe('Users & Domains', () => {
  it('lets only the Admin open Add Backup Admin or change an administrator', async () => {
    appStore.set({ profile: BACKUP });
    const root = mount(<UsersSection reads={usersReads()} />);
    await flush();
    expect(root.querySelector('[data-admin-section="A2"]')).not.toBeNull();
    expect(() => button(root, 'Add Backup Admin')).toThrow();
    const adminRow = root.querySelector('[data-username="priya"]')!;
    const adminActions = [...adminRow.querySelectorAll('button')];
    expect(adminActions.map((b) => b.textContent)).toContain('Edit');
    expect(adminActions.every((b) => b.disabled)).toBe(true);
    press(root.querySelector('[data-domain-id="QQV"]')!, 'Users');
    expect([...root.querySelector('[data-username="asha"]')!.querySelectorAll('button')].some((b) => b.disabled)).toBe(false);
  });

  it('keeps the add dialog open with the server’s message, and closes it with a toast and a reload on success', async () => {
    appStore.set({ profile: ADMIN });
    const reads = usersReads();
    const root = mount(<UsersSection reads={reads} />);
    await flush();
    press(root.querySelector('[data-domain-id="QQV"]')!, 'Users');
    expect(root.querySelector('[data-username="asha"]')?.textContent).toContain('Locked');
    press(root, 'Add user');
    const box = dialog('Add user')!;
    type(box, 'Username', 'Meera.K');
    expect(field(box, 'Username').value).toBe('meera.k');
    type(box, 'Display name', 'Meera K');
    type(box, 'Password', 'Sunrise2026');
    type(box, 'Level-2 password', 'Sunrise2026');
    press(box, 'Create user');
    expect(box.textContent).toContain('The Level-2 password must be different from the password.');
    expect(box.textContent).toContain('Some values are not valid. Please check the form and try again.');
    expect(calls.callAdmin).not.toHaveBeenCalled();

    type(box, 'Level-2 password', 'Monsoon2026');
    calls.callAdmin.mockRejectedValueOnce(refusal('BAD_REQUEST', 'This username is already in use.'));
    press(box, 'Create user');
    await flush();
    expect(dialog('Add user')).not.toBeNull();
    expect(box.textContent).toContain('This username is already in use.');
    expect(calls.callAdmin).toHaveBeenCalledWith('admin-users', 'create', expect.objectContaining({ username: 'meera.k', role: 'user', domainId: 'QQV' }));

    calls.callAdmin.mockResolvedValueOnce({ ok: true, userId: 'x' });
    press(box, 'Create user');
    await flush();
    expect(dialog('Add user')).toBeNull();
    expect(appStore.get().toasts.map((t) => t.text)).toContain('User meera.k created.');
    expect(reads.loads).toBe(2);
  });

  it('asks a reason before switching a domain off, and switches one on at once', async () => {
    appStore.set({ profile: ADMIN });
    const root = mount(<UsersSection reads={usersReads()} />);
    await flush();
    act(() => root.querySelector<HTMLButtonElement>('[data-domain-id="QQV"] [role="switch"]')!.click());
    const box = dialog('Switch off')!;
    expect(box.textContent).toContain('Their history stays.');
    type(box, 'Reason', 'ab');
    press(box, 'Switch off');
    expect(box.textContent).toContain('Please give a reason on one line (3–200 characters).');
    type(box, 'Reason', 'Audit week');
    calls.callAdmin.mockResolvedValue({ ok: true });
    press(box, 'Switch off');
    await flush();
    expect(calls.callAdmin).toHaveBeenCalledWith('admin-settings', 'setDomainEnabled', { domainId: 'QQV', enabled: false, reason: 'Audit week' });
    act(() => root.querySelector<HTMLButtonElement>('[data-domain-id="CAN"] [role="switch"]')!.click());
    await flush();
    expect(calls.callAdmin).toHaveBeenLastCalledWith('admin-settings', 'setDomainEnabled', { domainId: 'CAN', enabled: true });
  });
});

describe('Security', () => {
  const reads: SecurityReads = {
    load: async () => ({ settings: DEFAULT_SECURITY, pcs: [], thisDeviceId: null }),
    recovery: async () => ({ total: 10, unused: 2, createdAt: null }),
  };
  const auth = () =>
    ({ listFactors: async () => ({ data: { all: [], totp: [] }, error: null }) }) as never;

  it('refuses an idle time-out longer than the session before sending, and lists the changes it saves', async () => {
    const root = mount(<SecuritySection reads={reads} auth={auth} rpc={async () => ({ error: null })} />);
    await flush();
    type(root, 'Sign out after inactivity (minutes)', '800');
    press(root, 'Save security settings');
    expect(root.textContent).toContain('The idle timeout cannot be longer than the maximum session (720 minutes).');
    expect(dialog('Save security settings')).toBeNull();

    type(root, 'Sign out after inactivity (minutes)', '30');
    press(root, 'Save security settings');
    const box = dialog('Save security settings')!;
    expect(box.textContent).toContain('Sign out after 30 minutes of inactivity (now 15).');
    calls.callAdmin.mockRejectedValueOnce(refusal('FORBIDDEN', 'no', 403));
    type(box, 'Reason', 'New policy');
    press(box, 'Save');
    await flush();
    expect(box.textContent).toContain('You do not have permission for this action. If this keeps happening, sign out and sign in again.');
    expect(calls.callAdmin).toHaveBeenCalledWith('admin-settings', 'setSecurity', expect.objectContaining({ idleTimeoutMin: 30, reason: 'New policy' }));
  });

  it('shows new recovery codes until they are ticked as written down', async () => {
    const onClose = vi.fn();
    mount(<CodesDialog codes={['ABCD-EFGH-JKMN-PQR1', 'ABCD-EFGH-JKMN-PQR2']} onClose={onClose} />);
    const box = dialog('Your new recovery codes')!;
    expect(button(box, 'Done').disabled).toBe(true);
    act(() => {
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    expect(onClose).not.toHaveBeenCalled();
    act(() => box.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    expect(button(box, 'Done').disabled).toBe(false);
    press(box, 'Done');
    expect(onClose).toHaveBeenCalled();
  });

  it('generates new codes with the Level-2 password and a reason, and warns when few are left', async () => {
    const root = mount(<RecoveryCard read={reads.recovery} />);
    await flush();
    expect(root.textContent).toContain('2 of 10 recovery codes unused.');
    expect(root.textContent).toContain('Generate new codes soon');
    press(root, 'Generate new codes');
    const box = dialog('Generate new codes')!;
    type(box, 'Reason', 'Envelope lost');
    type(box, 'Your Level-2 password', 'Level2pass1');
    calls.callAdmin.mockResolvedValueOnce({ ok: true, codes: Array.from({ length: 10 }, (_, i) => `ABCD-EFGH-JKMN-PQR${i}`), createdAt: 1 });
    press(box, 'Generate new codes');
    await flush();
    expect(calls.callAdmin).toHaveBeenCalledWith('admin-users', 'generateRecoveryCodes', { level2Password: 'Level2pass1', reason: 'Envelope lost' });
    expect(dialog('Your new recovery codes')?.querySelectorAll('li')).toHaveLength(10);
  });
});

describe('two-step sign-in', () => {
  function fakeAuth() {
    const calls: string[] = [];
    let verified = false;
    const auth = {
      listFactors: async () => ({
        data: { all: verified ? [{ id: 'f-new', factor_type: 'totp', status: 'verified', created_at: '2026-12-14T04:00:00Z' }] : [], totp: [] },
        error: null,
      }),
      enroll: async ({ issuer }: { issuer: string }) => {
        calls.push(`enroll ${issuer}`);
        return {
          data: { id: 'f-new', type: 'totp', totp: { qr_code: 'data:image/svg+xml;utf-8,<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>', secret: 'jbswy3dpehpk3pxpjbswy3dpehpk3pxp' } },
          error: null,
        };
      },
      challengeAndVerify: async ({ code }: { code: string }) => {
        calls.push(`verify ${code}`);
        verified = code === '123456';
        return verified ? { data: {}, error: null } : { data: null, error: { code: 'mfa_verification_failed' } };
      },
      unenroll: async ({ factorId }: { factorId: string }) => {
        calls.push(`unenroll ${factorId}`);
        return { data: {}, error: null };
      },
    };
    return { auth: auth as unknown as MfaAuth, calls };
  }

  it('removes the new authenticator when the set-up is left before the code is verified', async () => {
    const { auth, calls } = fakeAuth();
    const root = mount(<TwoStepCard auth={() => auth} rpc={async () => ({ error: null })} issuer="Brimwell AI" />);
    await flush();
    expect(root.querySelector('[data-two-step]')?.textContent).toBe('Off');
    press(root, 'Set up');
    await flush();
    const box = dialog('Set up two-step sign-in')!;
    expect(box.querySelector('img')?.getAttribute('src')).toMatch(/^data:image\/svg\+xml;base64,/);
    expect(box.querySelector('svg')).toBeNull();
    expect(box.textContent).toContain('JBSW Y3DP EHPK 3PXP JBSW Y3DP EHPK 3PXP');
    press(box, 'Cancel');
    await flush();
    expect(calls).toEqual(['enroll Brimwell AI', 'unenroll f-new']);
  });

  it('switches on with the right code, keeps the factor and says when the change was not recorded', async () => {
    const { auth, calls } = fakeAuth();
    const rpc = vi.fn(async () => ({ error: { message: 'down' } }));
    const root = mount(<TwoStepCard auth={() => auth} rpc={rpc} issuer="" />);
    await flush();
    press(root, 'Set up');
    await flush();
    const box = dialog('Set up two-step sign-in')!;
    type(box, '6-digit code', '12345');
    press(box, 'Verify and switch on');
    await flush();
    expect(box.textContent).toContain('That code is not correct.');
    type(box, '6-digit code', '123456');
    press(box, 'Verify and switch on');
    await flush();
    expect(dialog('Set up two-step sign-in')).toBeNull();
    expect(calls).toEqual(['enroll Corvane', 'verify 123456']);
    expect(rpc).toHaveBeenCalledWith('log_mfa_change', { p_event: 'enrolled' });
    expect(appStore.get().toasts.map((t) => t.text)).toContain(`${ENROLLED_MESSAGE} ${NOT_RECORDED_MESSAGE}`);
    expect(root.querySelector('[data-two-step]')?.textContent).toBe('On · authenticator app added 14-12-2026');
  });
});
