// The diagnostics file for support: this PC's technical status and nothing
// that names a person, the PC or the company's work. Each member is picked
// out of its source by name, so nothing else can slip into the file.

import type { Preferences } from '../../server/preferences';
import { toBase64Url } from '../../preview/download';
import { istDate } from '../time';

export const DIAGNOSTICS_FORMAT = 'corvane-diagnostics';
export const OS_VERSION_MAX = 100;

export interface Diagnostics {
  format: typeof DIAGNOSTICS_FORMAT;
  v: 1;
  /** Whole seconds since 1970. */
  createdAt: number;
  app: { version: string; osVersion: string };
  device: { deviceId: string; keyScope: 'machine' | 'user' | null };
  backend: { origin: string; reachable: boolean; roundTripMs: number | null };
  preferences: { textSize: number; highContrast: boolean; sounds: boolean; toasts: boolean };
}

export interface DiagnosticsSources {
  now: Date;
  appVersion: string;
  /** As the host reports it; null when it could not be read. */
  osVersion: string | null;
  deviceId: string | null;
  keyScope: string | null;
  origin: string;
  reachable: boolean;
  roundTripMs: number | null;
  preferences: Preferences;
}

const PRINTABLE_ASCII = /^[\x20-\x7e]+$/;

/** Printable ASCII of 1 to `max` characters, else null. */
export function printableAscii(value: unknown, max: number): string | null {
  return typeof value === 'string' && value.length <= max && PRINTABLE_ASCII.test(value) ? value : null;
}

export function buildDiagnostics(s: DiagnosticsSources): Diagnostics {
  const roundTrip = s.roundTripMs !== null && Number.isFinite(s.roundTripMs) ? Math.max(0, Math.round(s.roundTripMs)) : null;
  return {
    format: DIAGNOSTICS_FORMAT,
    v: 1,
    createdAt: Math.floor(s.now.getTime() / 1000),
    app: { version: s.appVersion, osVersion: printableAscii(s.osVersion, OS_VERSION_MAX) ?? 'unknown' },
    device: {
      deviceId: s.deviceId ?? 'unknown',
      keyScope: s.keyScope === 'machine' || s.keyScope === 'user' ? s.keyScope : null,
    },
    backend: { origin: s.origin, reachable: s.reachable, roundTripMs: s.reachable ? roundTrip : null },
    preferences: {
      textSize: s.preferences.textSize,
      highContrast: s.preferences.highContrast,
      sounds: s.preferences.sounds,
      toasts: s.preferences.toasts,
    },
  };
}

/** The file's name: "Diagnostics", the IST day as the app writes days, and ".json". */
export function diagnosticsFileName(now: Date): string {
  return `Diagnostics ${istDate(now)}.json`;
}

/** The file's bytes as unpadded base64url, as the host's save command takes them. */
export function diagnosticsFileBase64Url(diagnostics: Diagnostics): string {
  return toBase64Url(new TextEncoder().encode(`${JSON.stringify(diagnostics, null, 2)}\n`));
}
