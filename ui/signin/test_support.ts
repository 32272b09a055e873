// Test parts for the sign-in flows: a host with a real Ed25519 device key and
// a connection whose network is the company server double, called in-process.

import { generateKeyPairSync, sign, createHash, type KeyObject } from 'node:crypto';

import type { AppInfo } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import { createClient } from '@supabase/supabase-js';

import { ServerConnection, hostSessionStorage } from '../server/connection';
import {
  createCompanyServer,
  type CompanyServerDouble,
} from '../../tests/doubles/company_server/company_server.mjs';
import type { SessionHost } from './flows';

export const BACKEND = 'https://127.0.0.1:8443';

export interface TestHost extends SessionHost {
  deviceId: string;
  publicKey: string;
  signed: string[];
  saved: Array<{ backendUrl: string; publishableKey: string }>;
  sessions: Map<string, string>;
  sessionGet(key: string): Promise<string | null>;
  sessionSet(key: string, value: string): Promise<null>;
  sessionRemove(key: string): Promise<null>;
  sessionClear(): Promise<null>;
}

export function testHost(app: Partial<AppInfo> = {}): TestHost {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  const devicePublicKey = raw.toString('base64url');
  const deviceId = createHash('sha256').update(raw).digest('hex').slice(0, 32);
  const sessions = new Map<string, string>();
  const host: TestHost = {
    deviceId,
    publicKey: devicePublicKey,
    signed: [],
    saved: [],
    sessions,
    deviceInfo: async () => ({ deviceId, devicePublicKey, keyScope: 'user' }),
    deviceSign: async (message: string) => {
      const bytes = Buffer.from(message, 'utf8');
      if (bytes.length > 4096 || !(message.startsWith('CRV-LOGIN-1\n') || message.startsWith('CRV-DEVREG-1\n'))) {
        throw new AppError('NOT_ALLOWED');
      }
      host.signed.push(message);
      return sign(null, bytes, privateKey as KeyObject).toString('base64url');
    },
    appInfo: async () => ({ version: '1.1.0', osVersion: 'macOS', deviceName: 'QA-PC-07', installKind: 'mac_app', ...app }),
    connectionParse: async (code: string) => {
      if (!code.startsWith('CRVC1-')) throw new AppError('INVALID_CODE');
      const parsed = JSON.parse(Buffer.from(code.slice(6), 'base64url').toString('utf8'));
      return { backendUrl: parsed.backendUrl, publishableKey: parsed.publishableKey, secret: parsed.secret };
    },
    connectionSave: async (backendUrl: string, publishableKey: string) => {
      host.saved.push({ backendUrl, publishableKey });
      return null;
    },
    sessionGet: async (key) => sessions.get(key) ?? null,
    sessionSet: async (key, value) => {
      sessions.set(key, value);
      return null;
    },
    sessionRemove: async (key) => {
      sessions.delete(key);
      return null;
    },
    sessionClear: async () => {
      sessions.clear();
      return null;
    },
  };
  return host;
}

class SilentSocket {
  readyState = 0;
  binaryType = 'arraybuffer';
  onopen: unknown = null;
  onclose: unknown = null;
  onerror: unknown = null;
  onmessage: unknown = null;
  send(): void {}
  close(): void {}
}

export interface TestServer {
  double: CompanyServerDouble;
  connection: ServerConnection;
  /** When true, every request fails as if the network were down. */
  down: boolean;
}

/** A company server double and a real server client whose fetch calls it in-process. */
export function testServer(host: TestHost, double: CompanyServerDouble = createCompanyServer()): TestServer {
  const server: TestServer = { double, connection: null as unknown as ServerConnection, down: false };
  const fetchImpl = (async (input: string | URL | Request, init?: RequestInit) => {
    if (server.down) throw new TypeError('fetch failed');
    return double.handle(new Request(input, init));
  }) as typeof fetch;
  // The same client as the app's, with a socket that never connects: the
  // tests listen for broadcasts through their own channels.
  server.connection = new ServerConnection(
    (connection, guarded) =>
      createClient(connection.backendUrl, connection.publishableKey, {
        auth: { storage: hostSessionStorage(host), persistSession: true, autoRefreshToken: true, detectSessionInUrl: false },
        global: { fetch: guarded as typeof fetch },
        realtime: { transport: SilentSocket as never },
      }),
    fetchImpl,
  );
  return server;
}

/** The parsed JSON bodies of the requests made to a path. */
export function bodiesTo(double: CompanyServerDouble, path: string): Array<Record<string, unknown>> {
  return double.state.calls.filter((c) => c.path === path && c.body).map((c) => JSON.parse(c.body!));
}
