import { afterEach, describe, expect, it, vi } from 'vitest';

import {
  AUTO_INSTALL_CHECK_TIMEOUT_MS,
  autoInstallApprovedVersion,
  checkForUpdate,
  installChannel,
  isNewerVersion,
  mayApproveRunningVersion,
  type AutoInstallContext,
} from './updates';

describe('isNewerVersion', () => {
  it.each([
    ['1.10.0', '1.9.9', true],
    ['1.9.9', '1.10.0', false],
    ['2.0.0', '1.999999999.999999999', true],
    ['1.1.1', '1.1.0', true],
    ['1.1.0', '1.1.0', false],
    ['1.1.0-beta', '1.1.0', false],
    ['1.1.0', '1.1.0-beta', false],
    ['1.2.0+build.7', '1.1.9', true],
    ['1.2.0-', '1.1.9', true],
    ['01.2.0', '1.1.9', true],
    ['999999999.0.0', '1.0.0', true],
    ['v1.2.0', '1.0.0', false],
    ['2.0.0', 'v1.0.0', false],
    ['1234567890.0.0', '1.0.0', false],
    ['1.2', '1.1.0', false],
    ['1.2.0.1', '1.1.0', false],
    [' 1.2.0', '1.1.0', false],
    ['1.2.0\n', '1.1.0', false],
    ['1.2.0_rc', '1.1.0', false],
    ['1.2.0-rc_1', '1.1.0', false],
    ['', '0.0.0', false],
  ])('%j newer than %j: %s', (a, b, expected) => {
    expect(isNewerVersion(a, b)).toBe(expected);
  });
});

describe('install channel and checking', () => {
  it.each([
    ['store', 'per_user_nsis', 'store'],
    ['store', 'mac_app', 'store'],
    ['website', 'mac_app', 'mac'],
    ['website', 'per_user_nsis', 'website'],
    ['website', 'per_machine_msi', 'msi'],
    ['website', null, 'msi'],
  ] as const)('built for %s with %s → %s', (build, kind, channel) => {
    expect(installChannel(build, kind)).toBe(channel);
  });

  it('never asks the host on the store and Mac channels', async () => {
    const updateCheck = vi.fn(async () => ({ version: '9.0.0' }));
    await expect(checkForUpdate('mac', updateCheck)).resolves.toBeNull();
    await expect(checkForUpdate('store', updateCheck)).resolves.toBeNull();
    expect(updateCheck).not.toHaveBeenCalled();
    await expect(checkForUpdate('website', updateCheck)).resolves.toEqual({ version: '9.0.0' });
    await expect(checkForUpdate('msi', async () => ({ version: 5 }))).resolves.toBeNull();
  });
});

describe('automatic install of the approved version', () => {
  afterEach(() => vi.useRealTimers());

  function context(overrides: Partial<AutoInstallContext> = {}) {
    const events: string[] = [];
    const ctx: AutoInstallContext = {
      buildChannel: 'website',
      approvedVersion: '1.2.0',
      appInfo: vi.fn(async () => ({ installKind: 'per_user_nsis' })),
      updateCheck: vi.fn(async () => ({ version: '1.2.0' })),
      updateInstall: vi.fn(async (version: string) => {
        events.push(`install ${version}`);
        return null;
      }),
      onInstalling: (version) => events.push(`notify ${version}`),
      ...overrides,
    };
    return { ctx, events };
  }

  it('announces, then installs exactly the approved version', async () => {
    const { ctx, events } = context();
    await expect(autoInstallApprovedVersion(ctx)).resolves.toBe(true);
    expect(events).toEqual(['notify 1.2.0', 'install 1.2.0']);
  });

  it.each<[string, Partial<AutoInstallContext>]>([
    ['built for another channel', { buildChannel: 'mac' }],
    ['no approved version', { approvedVersion: null }],
    ['approved version not newer', { approvedVersion: '1.1.0' }],
    ['approved version malformed', { approvedVersion: 'v1.2.0' }],
  ])('stops before asking the host: %s', async (_, overrides) => {
    const { ctx, events } = context(overrides);
    await expect(autoInstallApprovedVersion(ctx)).resolves.toBe(false);
    expect(ctx.appInfo).not.toHaveBeenCalled();
    expect(ctx.updateCheck).not.toHaveBeenCalled();
    expect(events).toEqual([]);
  });

  it.each<[string, Partial<AutoInstallContext>]>([
    ['a Mac installation', { appInfo: async () => ({ installKind: 'mac_app' }) }],
    ['app_info failing', { appInfo: async () => Promise.reject(new Error('IO')) }],
  ])('never checks for %s', async (_, overrides) => {
    const { ctx, events } = context(overrides);
    await expect(autoInstallApprovedVersion(ctx)).resolves.toBe(false);
    expect(ctx.updateCheck).not.toHaveBeenCalled();
    expect(events).toEqual([]);
  });

  it.each<[string, () => Promise<unknown>]>([
    ['nothing offered', async () => null],
    ['another version offered', async () => ({ version: '1.3.0' })],
    ['the same numbers with a suffix', async () => ({ version: '1.2.0-beta' })],
    ['the check failing', async () => Promise.reject(new Error('INTERNAL'))],
  ])('installs nothing when %s', async (_, updateCheck) => {
    const { ctx, events } = context({ updateCheck });
    await expect(autoInstallApprovedVersion(ctx)).resolves.toBe(false);
    expect(events).toEqual([]);
  });

  it('gives up on a check that takes longer than 15 seconds', async () => {
    vi.useFakeTimers();
    const { ctx, events } = context({ updateCheck: () => new Promise(() => {}) });
    const result = autoInstallApprovedVersion(ctx);
    await vi.advanceTimersByTimeAsync(AUTO_INSTALL_CHECK_TIMEOUT_MS - 1);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe(false);
    expect(events).toEqual([]);
  });

  it('answers false when the install fails', async () => {
    const { ctx, events } = context({ updateInstall: async () => Promise.reject(new Error('NOT_ALLOWED')) });
    await expect(autoInstallApprovedVersion(ctx)).resolves.toBe(false);
    expect(events).toEqual(['notify 1.2.0']);
  });
});

describe('approving the running version', () => {
  it.each([
    [null, '1.1.0', true],
    ['1.0.9', '1.1.0', true],
    ['1.1.0', '1.1.0', false],
    ['1.1.0-beta', '1.1.0', false],
    ['1.2.0', '1.1.0', false],
    ['not a version', '1.1.0', false],
  ])('approved %j, running %s → %s', (approved, running, expected) => {
    expect(mayApproveRunningVersion(approved, running)).toBe(expected);
  });
});
