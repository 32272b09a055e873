// The company's branding: the cached record, the server's answer, the logo
// download and applying the name and logo to the window.

import { RUNNING_VERSION } from './version';
import { pngDataUrlToBase64Url } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import { Fields, parseJsonBody } from './check';
import { functionRequest } from './functions';
import type { ServerConnection } from './connection';

export interface Branding {
  companyName: string;
  appDisplayName: string;
  /** A PNG data address, or null for no logo. */
  logoDataUrl: string | null;
  logoVersion: number;
  /** The running application version. */
  version: string;
}

export interface BrandingAnswer {
  companyName: string;
  appDisplayName: string;
  logoUrl: string | null;
  logoVersion: number;
  serverVersion: string | null;
  approvedVersion: string | null;
  serverTime: number;
}

export const BRANDING_CACHE_KEY = 'crv.branding.v1';
export const BRANDING_REFRESH_INTERVAL_MS = 43_200_000;
export const MAX_LOGO_BYTES = 2_097_152;
const PNG_DATA_PREFIX = 'data:image/png;base64,';
const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

export const DEFAULT_BRANDING: Branding = Object.freeze({
  companyName: 'Brimwell',
  appDisplayName: 'Corvane',
  logoDataUrl: null,
  logoVersion: 0,
  version: RUNNING_VERSION,
});

type KeyValueStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** The cached branding when it is usable, else the default. */
export function readCachedBranding(storage: KeyValueStorage | null): Branding {
  let value: unknown;
  try {
    const text = storage?.getItem(BRANDING_CACHE_KEY);
    if (!text) return DEFAULT_BRANDING;
    value = JSON.parse(text);
  } catch {
    return DEFAULT_BRANDING;
  }
  if (typeof value !== 'object' || value === null) return DEFAULT_BRANDING;
  const cached = value as Record<string, unknown>;
  const logo = cached.logoDataUrl ?? null;
  if (
    typeof cached.companyName !== 'string' ||
    typeof cached.appDisplayName !== 'string' ||
    typeof cached.logoVersion !== 'number' ||
    !Number.isFinite(cached.logoVersion) ||
    !(logo === null || (typeof logo === 'string' && logo.startsWith(PNG_DATA_PREFIX)))
  ) {
    return DEFAULT_BRANDING;
  }
  return {
    companyName: cached.companyName,
    appDisplayName: cached.appDisplayName,
    logoDataUrl: logo,
    logoVersion: cached.logoVersion,
    version: RUNNING_VERSION,
  };
}

export function saveCachedBranding(storage: KeyValueStorage | null, branding: Branding): void {
  try {
    storage?.setItem(BRANDING_CACHE_KEY, JSON.stringify(branding));
  } catch {
    // A full or unavailable storage only costs the cache.
  }
}

export function checkBrandingAnswer(value: unknown): BrandingAnswer {
  const fields = Fields.of(value);
  fields.literal('ok', true);
  return {
    companyName: fields.text('companyName', 1, 200),
    appDisplayName: fields.text('appDisplayName', 2, 30),
    logoUrl: fields.httpUrlOrNull('logoUrl'),
    logoVersion: fields.whole('logoVersion', 0),
    serverVersion: fields.versionOrNull('serverVersion'),
    approvedVersion: fields.versionOrNull('approvedVersion'),
    serverTime: fields.number('serverTime', 0),
  };
}

/** GET get-branding with the publishable key only. */
export async function fetchBranding(connection: ServerConnection): Promise<BrandingAnswer> {
  const response = await functionRequest('get-branding', undefined, { auth: 'apikey', method: 'GET', connection });
  let text: string;
  try {
    text = await response.text();
  } catch {
    throw new AppError('SERVER_UNREACHABLE');
  }
  return checkBrandingAnswer(parseJsonBody(text));
}

function isPng(bytes: Uint8Array): boolean {
  return bytes.length >= PNG_SIGNATURE.length && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

function base64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

/** Reads at most `limit` bytes; null when the body is longer or cannot be read. */
async function readAtMost(response: Response, limit: number): Promise<Uint8Array | null> {
  const declared = Number(response.headers.get('content-length') ?? NaN);
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => undefined);
    return null;
  }
  if (!response.body) return new Uint8Array(await response.arrayBuffer());
  const reader = response.body.getReader();
  const parts: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      return null;
    }
    parts.push(value);
  }
  const bytes = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    bytes.set(part, offset);
    offset += part.length;
  }
  return bytes;
}

/** The logo at `url` as a PNG data address, or null when it does not qualify. */
export async function downloadLogo(fetchImpl: ServerConnection['fetch'], url: string): Promise<string | null> {
  try {
    const response = await fetchImpl(url, { method: 'GET' });
    if (!response.ok) {
      await response.body?.cancel().catch(() => undefined);
      return null;
    }
    const bytes = await readAtMost(response, MAX_LOGO_BYTES);
    if (!bytes || bytes.length === 0 || !isPng(bytes)) return null;
    return PNG_DATA_PREFIX + base64(bytes);
  } catch {
    return null;
  }
}

export interface RefreshedBranding {
  branding: Branding;
  answer: BrandingAnswer;
  /** There is a logo address but no usable logo: the icons must not be replaced. */
  logoUnavailable: boolean;
}

/**
 * Asks the server for the branding and resolves the logo: reused while its
 * version is unchanged, downloaded otherwise. Rejects when the answer fails;
 * the caller then keeps the previous branding.
 */
export async function loadBranding(connection: ServerConnection, previous: Branding): Promise<RefreshedBranding> {
  const answer = await fetchBranding(connection);
  let logoDataUrl: string | null = null;
  let logoVersion = answer.logoVersion;
  let logoUnavailable = false;
  if (answer.logoUrl !== null) {
    if (previous.logoDataUrl !== null && previous.logoVersion === answer.logoVersion) {
      logoDataUrl = previous.logoDataUrl;
    } else {
      const downloaded = await downloadLogo(connection.fetch, answer.logoUrl);
      if (downloaded !== null) {
        logoDataUrl = downloaded;
      } else {
        logoDataUrl = previous.logoDataUrl;
        logoVersion = previous.logoVersion;
        logoUnavailable = true;
      }
    }
  }
  return {
    answer,
    logoUnavailable,
    branding: {
      companyName: answer.companyName,
      appDisplayName: answer.appDisplayName,
      logoDataUrl,
      logoVersion,
      version: RUNNING_VERSION,
    },
  };
}

export interface BrandingTargets {
  setTitle(title: string): void;
  setWindowIcon(pngB64: string): Promise<unknown>;
  syncShortcuts(name: string, pngB64: string): Promise<unknown>;
  /** The built-in application logo as unpadded base64url PNG bytes. */
  builtInLogo(): string;
}

/** Puts the name in the title and, unless the logo is unavailable, hands name and logo to the host. */
export async function applyBranding(
  branding: Branding,
  logoUnavailable: boolean,
  targets: BrandingTargets,
): Promise<void> {
  targets.setTitle(branding.appDisplayName);
  if (logoUnavailable) return;
  let png: string;
  try {
    png = branding.logoDataUrl !== null ? pngDataUrlToBase64Url(branding.logoDataUrl) : targets.builtInLogo();
  } catch {
    return;
  }
  await targets.setWindowIcon(png).catch(() => undefined);
  await targets.syncShortcuts(branding.appDisplayName, png).catch(() => undefined);
}
