import { describe, expect, it, vi } from 'vitest';

import {
  BRANDING_CACHE_KEY,
  DEFAULT_BRANDING,
  applyBranding,
  checkBrandingAnswer,
  loadBranding,
  readCachedBranding,
  type Branding,
} from './branding';
import { BACKEND, fakeConnection, fakeNetwork, json } from './test_support';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
const LOGO_URL = `${BACKEND}/storage/v1/object/public/branding/logo-3.png`;

function answer(overrides: Record<string, unknown> = {}) {
  return {
    ok: true,
    companyName: 'Acme Pharma',
    appDisplayName: 'Acme AI',
    logoUrl: LOGO_URL,
    logoVersion: 3,
    serverVersion: '1.1.0',
    approvedVersion: null,
    serverTime: 1_760_000_000,
    ...overrides,
  };
}

function memoryStorage(entries: Record<string, string> = {}) {
  const map = new Map(Object.entries(entries));
  return { getItem: (k: string) => map.get(k) ?? null, setItem: (k: string, v: string) => void map.set(k, v) };
}

describe('branding answer', () => {
  it('accepts a full answer', () => {
    expect(checkBrandingAnswer(answer())).toMatchObject({ companyName: 'Acme Pharma', logoVersion: 3 });
    expect(checkBrandingAnswer(answer({ logoUrl: null, serverVersion: null, approvedVersion: '1.2.0-rc.1' }))).toBeTruthy();
  });

  it.each([
    ['ok missing', { ok: undefined }],
    ['an empty company name', { companyName: '' }],
    ['a company name of 201 characters', { companyName: 'x'.repeat(201) }],
    ['a display name of one character', { appDisplayName: 'A' }],
    ['a display name of 31 characters', { appDisplayName: 'x'.repeat(31) }],
    ['a logo address that is not http', { logoUrl: 'javascript:alert(1)' }],
    ['a fractional logo version', { logoVersion: 1.5 }],
    ['a negative logo version', { logoVersion: -1 }],
    ['a server version that is not a version', { serverVersion: 'latest' }],
    ['a server time as text', { serverTime: '1760000000' }],
  ])('refuses %s with BAD_RESPONSE', (_name, change) => {
    expect(() => checkBrandingAnswer(answer(change))).toThrow(expect.objectContaining({ code: 'BAD_RESPONSE' }));
  });
});

describe('cached branding', () => {
  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '{oops'],
    ['a name that is not text', JSON.stringify({ companyName: 1, appDisplayName: 'A', logoVersion: 0, logoDataUrl: null })],
    ['a logo that is not a PNG data address', JSON.stringify({ companyName: 'A', appDisplayName: 'AB', logoVersion: 1, logoDataUrl: 'https://x/logo.png' })],
    ['a logo version that is not a number', JSON.stringify({ companyName: 'A', appDisplayName: 'AB', logoVersion: '1', logoDataUrl: null })],
  ])('falls back to the default for %s', (_name, stored) => {
    const storage = memoryStorage(stored === null ? {} : { [BRANDING_CACHE_KEY]: stored });
    expect(readCachedBranding(storage)).toEqual(DEFAULT_BRANDING);
  });

  it('uses a valid cache but always the running version', () => {
    const cached = { companyName: 'Acme', appDisplayName: 'Acme AI', logoVersion: 2, logoDataUrl: 'data:image/png;base64,AAAA', version: '0.1.0' };
    const storage = memoryStorage({ [BRANDING_CACHE_KEY]: JSON.stringify(cached) });
    expect(readCachedBranding(storage)).toEqual({ ...cached, version: DEFAULT_BRANDING.version });
  });
});

describe('branding refresh', () => {
  const previous: Branding = { ...DEFAULT_BRANDING, logoDataUrl: 'data:image/png;base64,OLD', logoVersion: 2 };

  function serverWith(logo: () => Response) {
    return fakeNetwork((url) => (url.endsWith('/functions/v1/get-branding') ? json(answer()) : logo()));
  }

  it('asks with the key only and downloads a logo whose version changed', async () => {
    const network = serverWith(() => new Response(PNG, { status: 200 }));
    const result = await loadBranding(fakeConnection(network, null), previous);
    expect(network.calls[0]!.init).toMatchObject({ method: 'GET', headers: { apikey: 'pk-1' } });
    expect(network.calls[0]!.init.headers).not.toHaveProperty('authorization');
    expect(result.logoUnavailable).toBe(false);
    expect(result.branding).toMatchObject({ appDisplayName: 'Acme AI', logoVersion: 3 });
    expect(result.branding.logoDataUrl).toBe(`data:image/png;base64,${btoa(String.fromCharCode(...PNG))}`);
  });

  it('reuses the cached logo while its version is unchanged', async () => {
    const network = serverWith(() => new Response(PNG));
    const result = await loadBranding(fakeConnection(network), { ...previous, logoVersion: 3 });
    expect(network.calls).toHaveLength(1);
    expect(result.branding.logoDataUrl).toBe(previous.logoDataUrl);
  });

  it.each([
    ['a logo of 3 MB', () => new Response(new Uint8Array(3 * 1024 * 1024).fill(0x89))],
    ['a logo that is not a PNG', () => new Response(new TextEncoder().encode('GIF89a...'))],
    ['an empty logo', () => new Response(new Uint8Array(0))],
    ['a failed download', () => new Response('missing', { status: 404 })],
  ])('keeps the previous logo and reports it unavailable for %s', async (_name, logo) => {
    const result = await loadBranding(fakeConnection(serverWith(logo)), previous);
    expect(result.logoUnavailable).toBe(true);
    expect(result.branding).toMatchObject({ logoDataUrl: previous.logoDataUrl, logoVersion: 2, appDisplayName: 'Acme AI' });
  });

  it('never downloads a logo from another origin', async () => {
    const network = fakeNetwork((url) =>
      url.endsWith('/get-branding') ? json(answer({ logoUrl: 'https://cdn.example.net/logo.png' })) : new Response(PNG),
    );
    const result = await loadBranding(fakeConnection(network), previous);
    expect(network.calls.map((c) => c.url)).toEqual([`${BACKEND}/functions/v1/get-branding`]);
    expect(result.logoUnavailable).toBe(true);
  });

  it('has no logo when the answer has no address', async () => {
    const network = fakeNetwork(() => json(answer({ logoUrl: null, logoVersion: 0 })));
    const result = await loadBranding(fakeConnection(network), previous);
    expect(result).toMatchObject({ logoUnavailable: false, branding: { logoDataUrl: null, logoVersion: 0 } });
  });
});

describe('applying branding', () => {
  function targets() {
    return {
      setTitle: vi.fn(),
      setWindowIcon: vi.fn(async () => null),
      syncShortcuts: vi.fn(async () => null),
      builtInLogo: () => 'BUILTIN',
    };
  }

  it('sets the title and hands the company logo as base64url to the host', async () => {
    const t = targets();
    await applyBranding({ ...DEFAULT_BRANDING, appDisplayName: 'Acme AI', logoDataUrl: 'data:image/png;base64,ab+/cd==' }, false, t);
    expect(t.setTitle).toHaveBeenCalledWith('Acme AI');
    expect(t.setWindowIcon).toHaveBeenCalledWith('ab-_cd');
    expect(t.syncShortcuts).toHaveBeenCalledWith('Acme AI', 'ab-_cd');
  });

  it('uses the built-in logo without a company logo and ignores host failures', async () => {
    const t = targets();
    t.setWindowIcon.mockRejectedValueOnce(new Error('NOT_ALLOWED'));
    await applyBranding(DEFAULT_BRANDING, false, t);
    expect(t.syncShortcuts).toHaveBeenCalledWith('Corvane', 'BUILTIN');
  });

  it('leaves the icons alone when the logo is unavailable', async () => {
    const t = targets();
    await applyBranding(DEFAULT_BRANDING, true, t);
    expect(t.setTitle).toHaveBeenCalledWith('Corvane');
    expect(t.setWindowIcon).not.toHaveBeenCalled();
    expect(t.syncShortcuts).not.toHaveBeenCalled();
  });
});
