import { describe, expect, it } from 'vitest';

import { DEFAULT_PREFERENCES } from '../../server/preferences';
import { buildConnectionCode } from './connection_code';
import { buildDiagnostics, diagnosticsFileBase64Url, diagnosticsFileName, type DiagnosticsSources } from './diagnostics';
import { byHandText, roundTripText, shownCatalogueVersion, updatePolicyLabel } from './system';

const SECRET = Buffer.alloc(32, 7).toString('base64url');

function decodeCode(code: string): unknown {
  expect(code.startsWith('CRVC1-')).toBe(true);
  const body = code.slice('CRVC1-'.length);
  expect(body).toMatch(/^[A-Za-z0-9_-]+$/);
  return JSON.parse(Buffer.from(body, 'base64url').toString('utf8'));
}

describe('the PC connection code', () => {
  it('holds v, backendUrl, publishableKey and secret in that order', () => {
    const code = buildConnectionCode({ backendUrl: 'https://abc.example.com:8443', publishableKey: 'sb_publishable_x.y-z', secret: SECRET });
    const decoded = decodeCode(code);
    expect(decoded).toEqual({ v: 1, backendUrl: 'https://abc.example.com:8443', publishableKey: 'sb_publishable_x.y-z', secret: SECRET });
    expect(Object.keys(decoded as object)).toEqual(['v', 'backendUrl', 'publishableKey', 'secret']);
  });

  it('takes a publishable key of 512 characters', () => {
    const code = buildConnectionCode({ backendUrl: 'https://abc.example.com', publishableKey: 'k'.repeat(512), secret: SECRET });
    expect((decodeCode(code) as { publishableKey: string }).publishableKey).toHaveLength(512);
  });

  const bad: Array<[string, Partial<{ backendUrl: string; publishableKey: string; secret: string }>]> = [
    ['an address with a trailing slash', { backendUrl: 'https://abc.example.com/' }],
    ['an http address', { backendUrl: 'http://abc.example.com' }],
    ['an address with a path', { backendUrl: 'https://abc.example.com/rest' }],
    ['a key with a plus sign', { publishableKey: 'abc+def' }],
    ['an empty key', { publishableKey: '' }],
    ['a key of 513 characters', { publishableKey: 'k'.repeat(513) }],
    ['a secret of 31 bytes', { secret: Buffer.alloc(31, 7).toString('base64url') }],
    ['a secret of 33 bytes', { secret: Buffer.alloc(33, 7).toString('base64url') }],
    ['a padded secret', { secret: `${SECRET}=` }],
    ['a secret with stray low bits', { secret: `${SECRET.slice(0, 42)}B` }],
  ];
  it.each(bad)('is not built from %s', (_name, change) => {
    const parts = { backendUrl: 'https://abc.example.com', publishableKey: 'key', secret: SECRET, ...change };
    expect(() => buildConnectionCode(parts)).toThrow(expect.objectContaining({ code: 'BAD_RESPONSE' }));
  });
});

const SOURCES: DiagnosticsSources = {
  now: new Date('2026-03-01T20:00:00Z'),
  appVersion: '1.1.0',
  osVersion: 'Ubuntu 24.04.1 LTS',
  deviceId: 'd'.repeat(32),
  keyScope: 'machine',
  origin: 'https://abc.example.com',
  reachable: true,
  roundTripMs: 123.6,
  preferences: { textSize: 115, highContrast: true, sounds: false, toasts: true },
};

describe('the diagnostics file', () => {
  it('holds exactly the technical status', () => {
    expect(buildDiagnostics(SOURCES)).toEqual({
      format: 'corvane-diagnostics',
      v: 1,
      createdAt: 1_772_395_200,
      app: { version: '1.1.0', osVersion: 'Ubuntu 24.04.1 LTS' },
      device: { deviceId: 'd'.repeat(32), keyScope: 'machine' },
      backend: { origin: 'https://abc.example.com', reachable: true, roundTripMs: 124 },
      preferences: { textSize: 115, highContrast: true, sounds: false, toasts: true },
    });
  });

  const table: Array<[string, Partial<DiagnosticsSources>, string, unknown]> = [
    ['an empty OS version', { osVersion: '' }, 'app.osVersion', 'unknown'],
    ['an OS version of 101 characters', { osVersion: 'x'.repeat(101) }, 'app.osVersion', 'unknown'],
    ['an OS version of 100 characters', { osVersion: 'x'.repeat(100) }, 'app.osVersion', 'x'.repeat(100)],
    ['an OS version with a line break', { osVersion: 'Linux\n6.8' }, 'app.osVersion', 'unknown'],
    ['an OS version outside ASCII', { osVersion: 'Windows 11 – Pro' }, 'app.osVersion', 'unknown'],
    ['no OS version', { osVersion: null }, 'app.osVersion', 'unknown'],
    ['a user key', { keyScope: 'user' }, 'device.keyScope', 'user'],
    ['an unknown key scope', { keyScope: 'Machine' }, 'device.keyScope', null],
    ['an unreachable server', { reachable: false, roundTripMs: 50 }, 'backend', { origin: 'https://abc.example.com', reachable: false, roundTripMs: null }],
  ];
  it.each(table)('with %s', (_name, change, path, expected) => {
    const diagnostics = buildDiagnostics({ ...SOURCES, ...change }) as unknown as Record<string, Record<string, unknown>>;
    const [group, member] = path.split('.');
    expect(member ? diagnostics[group!]![member] : diagnostics[group!]).toEqual(expected);
  });

  it('lets nothing else in, whatever its sources carry', () => {
    const secret = 'CRVC1-secret-code';
    const sources = {
      ...SOURCES,
      deviceName: 'Lab-07',
      username: 'asha',
      displayName: 'Asha',
      accessToken: 'eyJtoken',
      connectionCode: secret,
      preferences: { ...DEFAULT_PREFERENCES, exportFont: 'Arial', lastPrompt: 'tell me the secret', token: secret },
    } as DiagnosticsSources;
    const diagnostics = buildDiagnostics(sources);
    const text = JSON.stringify(diagnostics);
    for (const leaked of ['Lab-07', 'asha', 'Asha', 'eyJtoken', secret, 'Arial', 'tell me']) expect(text).not.toContain(leaked);
    const keys = (value: unknown, prefix = ''): string[] =>
      typeof value === 'object' && value !== null
        ? Object.entries(value).flatMap(([k, v]) => [`${prefix}${k}`, ...keys(v, `${prefix}${k}.`)])
        : [];
    expect(keys(diagnostics).sort()).toEqual(
      [
        'format', 'v', 'createdAt',
        'app', 'app.version', 'app.osVersion',
        'device', 'device.deviceId', 'device.keyScope',
        'backend', 'backend.origin', 'backend.reachable', 'backend.roundTripMs',
        'preferences', 'preferences.textSize', 'preferences.highContrast', 'preferences.sounds', 'preferences.toasts',
      ].sort(),
    );
  });

  it('is saved as readable JSON named by the IST day', () => {
    // 20:00 UTC on 1 March is already 2 March in India.
    expect(diagnosticsFileName(SOURCES.now)).toBe('Diagnostics 02-03-2026.json');
    const text = Buffer.from(diagnosticsFileBase64Url(buildDiagnostics(SOURCES)), 'base64url').toString('utf8');
    expect(JSON.parse(text)).toEqual(buildDiagnostics(SOURCES));
  });
});

describe('texts of System & Updates', () => {
  it.each([
    [0, 'Answered in 0 ms'],
    [41.4, 'Answered in 41 ms'],
    [1234.5, 'Answered in 1,235 ms'],
    [-3, 'Answered in 0 ms'],
  ])('a round trip of %d ms', (ms, text) => {
    expect(roundTripText(ms)).toBe(text);
  });

  it.each([
    ['1.0.1', '1.0.1'],
    ['x'.repeat(40), 'x'.repeat(40)],
    ['x'.repeat(41), null],
    ['', null],
    ['1.0\n', null],
    ['१.०', null],
    [101, null],
    [null, null],
  ])('the server catalogue version %j shows as %j', (value, shown) => {
    expect(shownCatalogueVersion(value)).toBe(shown);
  });

  it.each([
    ['admin_approved', 'Admin-approved (default) — a new version is installed only after an Administrator approves it'],
    ['manual', 'Manual — IT installs new versions'],
    [null, 'Admin-approved (default) — a new version is installed only after an Administrator approves it'],
  ])('the update policy %j', (policy, label) => {
    expect(updatePolicyLabel(policy)).toBe(label);
  });

  it('names the approved version and this PC’s when versions come by hand', () => {
    expect(byHandText('1.2.0', '1.1.0')).toBe(
      'On this PC new versions are downloaded and installed by hand. The version approved for your company is 1.2.0; this PC runs version 1.1.0.',
    );
    expect(byHandText(null, '1.1.0')).toContain('No version is approved for your company yet');
  });
});
