// Test parts for the sign-in flows: the company server (the server bundle on
// the platform stand-in over HTTPS, on a fresh database of the test
// PostgreSQL), a host with a real Ed25519 device key, and this app's server
// connection to that server through a network layer the tests can watch and,
// for one request at a time, answer themselves.

import { createHash, generateKeyPairSync, randomBytes, sign, type KeyObject } from 'node:crypto';
import { fileURLToPath } from 'node:url';

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
// Node 20 has no WebSocket of its own; ws comes with the repository's root
// packages, which the server's tests and the platform stand-in use.
import WebSocket from 'ws';
import { afterAll, afterEach, beforeAll } from 'vitest';

import { initialAppState, type AppState } from '../app/state';
import { createStore, type Store } from '../app/store';
import { ShellTimers } from '../app/timers';
import type { AppInfo, Connection } from '../bridge/commands';
import { AppError } from '../bridge/errors';
import { ServerConnection, hostSessionStorage } from '../server/connection';
import { createSessionFlows, type SessionHost, type SignInSession } from './flows';
import { supabaseLiveChannels } from './live_channels';

// ---- The company server --------------------------------------------------------

const HOW_TO_RUN =
  "scripts/with_test_postgres.sh bash -c 'source scripts/lib.sh; make_test_certificate; cd ui && npx vitest run signin/'";
const NEEDED_ENVIRONMENT = [
  'CORVANE_TEST_POSTGRES',
  'CORVANE_TEST_TLS_CERT',
  'CORVANE_TEST_TLS_KEY',
  'CORVANE_TEST_TLS_CA',
  'NODE_EXTRA_CA_CERTS',
];

export type Role = 'user' | 'admin' | 'backup_admin';

export interface Person {
  id: string;
  username: string;
  password: string;
  level2Password: string | null;
  role: Role;
}

interface Pc {
  privateKey: KeyObject;
  devicePublicKey: string;
  deviceId: string;
}

interface FunctionAnswer {
  status: number;
  body: unknown;
}

/** What this file uses of the server tests' company server (server/tests/support). */
interface CompanyServer {
  readonly url: string;
  readonly platform: { readonly publishableKey: string };
  query<Row = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<Row[]>;
  call(name: string, options?: { body?: unknown; bearer?: string }): Promise<FunctionAnswer>;
  connectionSecret(): Promise<string>;
  close(): Promise<void>;
}

interface ServerSupport {
  startCompanyServer(): Promise<CompanyServer>;
  createPerson(
    server: CompanyServer,
    options?: Partial<Person> & { domainId?: string | null; displayName?: string },
  ): Promise<Person>;
  registeredPc(server: CompanyServer): Promise<Pc>;
  signIn(server: CompanyServer, pc: Pc, person: Person): Promise<{ session: { access_token: string; refresh_token: string } }>;
  signInRequest(pc: Pc, username: string, password: string): Record<string, unknown>;
  totpCode(base32Secret: string, seconds?: number): string;
}

/**
 * The server tests' support module, loaded at run time: its TypeScript (and
 * the platform stand-in's) is written for Node with `.ts` import paths, which
 * the interface's compiler settings refuse, so the interface's type check
 * must not follow it.
 */
async function serverSupport(): Promise<ServerSupport> {
  const file = fileURLToPath(new URL('../../server/tests/support/company_server.ts', import.meta.url));
  return (await import(/* @vite-ignore */ file)) as ServerSupport;
}

const errorCodeOf = (answer: FunctionAnswer): string | null => {
  const error = (answer.body as { error?: { code?: unknown } } | null)?.error;
  return typeof error?.code === 'string' ? error.code : null;
};

function expectOk(what: string, answer: FunctionAnswer): void {
  if (answer.status !== 200) throw new Error(`${what} failed: ${answer.status} ${JSON.stringify(answer.body)}`);
}

export interface PersonOptions {
  username?: string;
  password?: string;
  role?: Role;
  displayName?: string;
  /** Accepted the employee notice and the licence terms at an earlier sign-in. */
  accepted?: { notice: boolean; eula: boolean };
}

/** An Administrator signed in on a PC of their own, for the PC-management function. */
export interface Administrator {
  person: Person;
  manage(body: Record<string, unknown>): Promise<FunctionAnswer>;
}

/** A company server for one test file, with the means to set up people and PCs. */
export class TestCompany {
  constructor(
    private readonly server: CompanyServer,
    private readonly support: ServerSupport,
  ) {}

  get url(): string {
    return this.server.url;
  }

  get publishableKey(): string {
    return this.server.platform.publishableKey;
  }

  get connection(): Connection {
    return { backendUrl: this.url, publishableKey: this.publishableKey };
  }

  /** Runs SQL as the database's owner: the rows of the last statement. */
  query<Row = Record<string, unknown>>(sql: string, params: unknown[] = []): Promise<Row[]> {
    return this.server.query<Row>(sql, params);
  }

  /** The company's PC connection code, as the administration screens show it. */
  async connectionCode(secret?: string): Promise<string> {
    const code = {
      v: 1,
      backendUrl: this.url,
      publishableKey: this.publishableKey,
      secret: secret ?? (await this.server.connectionSecret()),
    };
    return `CRVC1-${Buffer.from(JSON.stringify(code)).toString('base64url')}`;
  }

  /** A person as an Administrator creates one: a user with a domain, an Administrator without. */
  async person(options: PersonOptions = {}): Promise<Person> {
    const { accepted, ...fields } = options;
    const person = await this.support.createPerson(this.server, fields);
    if (accepted) {
      await this.query(
        `update public.profiles
            set notice_accepted_at = case when $2 then now() end,
                eula_accepted_at = case when $3 then now() end
          where id = $1`,
        [person.id, accepted.notice, accepted.eula],
      );
    }
    return person;
  }

  /** A new Administrator, signed in on a PC of their own. */
  async administrator(): Promise<Administrator> {
    const pc = await this.support.registeredPc(this.server);
    const person = await this.support.createPerson(this.server, { role: 'admin' });
    const { session } = await this.support.signIn(this.server, pc, person);
    return {
      person,
      manage: (body) => this.server.call('device-manage', { bearer: session.access_token, body }),
    };
  }

  /** An Administrator releases (or removes) a PC. */
  async releasePc(deviceId: string, action: 'release' | 'remove' = 'release'): Promise<void> {
    const administrator = await this.administrator();
    expectOk(`${action} of the PC`, await administrator.manage({ action, deviceId, reason: 'PC sent for repair' }));
  }

  /** An Administrator makes a new connection code; codes made before stop registering PCs. */
  async rotateConnectionCode(): Promise<void> {
    const administrator = await this.administrator();
    const answer = await administrator.manage({
      action: 'connectionCodeRotate',
      level2Password: administrator.person.level2Password,
    });
    expectOk('rotating the connection code', answer);
  }

  /**
   * Enrols a time-based two-step factor for `person` (signed in on a PC of
   * their own, with supabase-js as the settings screen uses it); answers its
   * secret.
   */
  async enrolTwoStep(person: Person): Promise<string> {
    const pc = await this.support.registeredPc(this.server);
    const { session } = await this.support.signIn(this.server, pc, person);
    const client = createClient(this.url, this.publishableKey, {
      auth: { persistSession: false, autoRefreshToken: false },
      realtime: { transport: WebSocket as never },
    });
    try {
      await client.auth.setSession(session);
      const { data, error } = await client.auth.mfa.enroll({ factorType: 'totp', issuer: 'Corvane' });
      if (error || !data) throw new Error(`enrolling a two-step factor failed: ${error?.message}`);
      const secret = data.totp.secret;
      const verified = await client.auth.mfa.challengeAndVerify({ factorId: data.id, code: this.totpCode(secret) });
      if (verified.error) throw new Error(`verifying the new factor failed: ${verified.error.message}`);
      return secret;
    } finally {
      await client.removeAllChannels();
    }
  }

  /** Gives `person` recovery codes (normalised), kept as the server keeps them: hashed with the user id. */
  async addRecoveryCodes(person: Person, codes: string[]): Promise<void> {
    await this.query(
      `insert into private.recovery_codes (user_id, code_sha256)
       select $1, private.recovery_code_sha256($1, code) from unnest($2::text[]) as code`,
      [person.id, codes],
    );
  }

  async unusedRecoveryCodes(person: Person): Promise<number> {
    const [row] = await this.query<{ count: number }>(
      'select count(*)::int as count from private.recovery_codes where user_id = $1 and used_at is null',
      [person.id],
    );
    return row!.count;
  }

  totpCode(secret: string, seconds?: number): string {
    return this.support.totpCode(secret, seconds);
  }

  /** Whether `username` signs in with `password` on a registered PC; answers the refusal's code or null. */
  async signInRefusal(username: string, password: string): Promise<string | null> {
    const pc = await this.support.registeredPc(this.server);
    const answer = await this.server.call('device-login', { body: this.support.signInRequest(pc, username, password) });
    return answer.status === 200 ? null : errorCodeOf(answer);
  }

  close(): Promise<void> {
    return this.server.close();
  }
}

/**
 * How long starting the company server may take: building the bundle, a new
 * database with every migration, and the functions' Deno processes (whose
 * first start fetches their npm packages).
 */
export const COMPANY_START_TIMEOUT_MS = 180_000;
export const COMPANY_CLOSE_TIMEOUT_MS = 60_000;

/**
 * Starts the company server of one test file. The environment comes from the
 * test scripts; without it the tests fail saying how to run them.
 */
export async function startTestCompany(): Promise<TestCompany> {
  const missing = NEEDED_ENVIRONMENT.filter((name) => !process.env[name]);
  if (missing.length > 0) {
    throw new Error(
      `These tests run the company server on a test PostgreSQL over HTTPS, and ${missing.join(', ')} ` +
        `${missing.length === 1 ? 'is' : 'are'} not set. From the repository's root, run:\n  ${HOW_TO_RUN}`,
    );
  }
  const support = await serverSupport();
  return new TestCompany(await support.startCompanyServer(), support);
}

// ---- The host ------------------------------------------------------------------

/**
 * One company server for the tests of a file: started before them, each
 * test's clients ended after it, closed after the last. Answers the server
 * (available once the file's tests run).
 */
export function testCompanyForFile(): () => TestCompany {
  let company: TestCompany | undefined;
  beforeAll(async () => {
    company = await startTestCompany();
  }, COMPANY_START_TIMEOUT_MS);
  afterEach(async () => {
    await closeTestClients();
  });
  afterAll(async () => {
    await company?.close();
  }, COMPANY_CLOSE_TIMEOUT_MS);
  return () => {
    if (!company) throw new Error('the company server has not started');
    return company;
  };
}

export interface TestHost extends SessionHost {
  deviceId: string;
  publicKey: string;
  signed: string[];
  saved: Connection[];
  sessions: Map<string, string>;
  sessionGet(key: string): Promise<string | null>;
  sessionSet(key: string, value: string): Promise<null>;
  sessionRemove(key: string): Promise<null>;
  sessionClear(): Promise<null>;
}

export interface TestHostOptions {
  app?: Partial<AppInfo>;
  /** Signs with this key instead of the device key (a PC that cannot prove its identity). */
  signingKey?: KeyObject;
}

export function newSigningKey(): KeyObject {
  return generateKeyPairSync('ed25519').privateKey;
}

/** This PC as the host shows it to the interface: device key, session store, connection commands. */
export function testHost(options: TestHostOptions = {}): TestHost {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x!, 'base64url');
  const devicePublicKey = raw.toString('base64url');
  const deviceId = createHash('sha256').update(raw).digest('hex').slice(0, 32);
  const signingKey = options.signingKey ?? privateKey;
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
      return sign(null, bytes, signingKey).toString('base64url');
    },
    appInfo: async () => ({ version: '1.1.0', osVersion: 'macOS', deviceName: 'QA-PC-07', installKind: 'mac_app', ...options.app }),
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

/** Random bytes that repeat: every nonce made with it is the same. */
export function repeatingRandom(): (length: number) => Uint8Array {
  const bytes = randomBytes(64);
  return (length) => new Uint8Array(bytes.subarray(0, length));
}

// ---- The network ---------------------------------------------------------------

export interface SentRequest {
  method: string;
  /** The path of the URL, e.g. /functions/v1/device-login. */
  path: string;
  headers: Headers;
  body: string | null;
}

type Answer = (request: Request) => Response | Promise<Response>;

/**
 * The network between this app and the company server: records every request,
 * can be taken down, and can answer the next request to a path itself, for
 * answers the real server never gives.
 */
export class TestNetwork {
  readonly sent: SentRequest[] = [];
  /** When true, every request fails as the network does when the server cannot be reached. */
  down = false;
  private readonly answers: Array<{ method: string; path: string; answer: Answer }> = [];

  /** Answers the next `method path` request with `answer` instead of sending it. */
  answerNext(method: string, path: string, answer: Answer): void {
    this.answers.push({ method, path, answer });
  }

  /** The parsed JSON bodies of the requests sent to `path`. */
  bodiesTo(path: string): Array<Record<string, unknown>> {
    return this.sent.filter((r) => r.path === path && r.body).map((r) => JSON.parse(r.body!));
  }

  readonly fetch = (async (input: string | URL | Request, init?: RequestInit) => {
    const request = new Request(input, init);
    const path = new URL(request.url).pathname;
    const body = request.body ? await request.clone().text() : null;
    this.sent.push({ method: request.method, path, headers: new Headers(request.headers), body });
    if (this.down) throw new TypeError('fetch failed');
    const index = this.answers.findIndex((a) => a.method === request.method && a.path === path);
    if (index >= 0) return this.answers.splice(index, 1)[0]!.answer(request);
    return fetch(request);
  }) as typeof fetch;
}

/** A server that takes the request and never answers; it gives up when the request is aborted. */
export function neverAnswers(request: Request): Promise<Response> {
  return new Promise((_resolve, reject) => {
    request.signal.addEventListener('abort', () => reject(request.signal.reason), { once: true });
  });
}

export function jsonAnswer(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

// ---- The connection ------------------------------------------------------------

export interface TestConnection {
  connection: ServerConnection;
  network: TestNetwork;
}

const clients = new Set<SupabaseClient>();

/**
 * This app's server connection on `host`'s session store: the app's own
 * client and request rule, with `network` between them and the server.
 */
export function testConnection(host: TestHost): TestConnection {
  const network = new TestNetwork();
  const connection = new ServerConnection((target, guarded) => {
    const client = createClient(target.backendUrl, target.publishableKey, {
      auth: { storage: hostSessionStorage(host), persistSession: true, autoRefreshToken: true, detectSessionInUrl: false },
      global: { fetch: guarded as typeof fetch },
      realtime: { transport: WebSocket as never },
    });
    clients.add(client);
    return client;
  }, network.fetch);
  return { connection, network };
}

// ---- The app on a PC --------------------------------------------------------------

export interface AppOnPc {
  host: TestHost;
  connection: ServerConnection;
  store: Store<AppState>;
  timers: ShellTimers;
  flows: SignInSession;
}

/** The app's own session flows on a new PC with its own store, connection and live channels. */
export function appOnPc(options: { onBrandingChanged?: () => void } = {}): AppOnPc {
  const host = testHost();
  const test = testConnection(host);
  const store = createStore<AppState>(initialAppState());
  const timers = new ShellTimers();
  const flows = createSessionFlows({
    store,
    host,
    server: test.connection,
    timers,
    live: supabaseLiveChannels(test.connection),
    dropConnection: () => {
      timers.clear();
      test.connection.drop();
    },
    onBrandingChanged: options.onBrandingChanged ?? (() => undefined),
  });
  return { host, connection: test.connection, store, timers, flows };
}

/** Registers the app's PC with the company and signs a new person of `role` in on it (notice and terms accepted). */
export async function signInOnPc(company: TestCompany, app: AppOnPc, role: Role): Promise<Person> {
  await app.flows.registerPc(await company.connectionCode());
  app.store.set({ phase: 'signin' });
  const person = await company.person({ role, accepted: { notice: true, eula: true } });
  await app.flows.signIn(person.username, person.password);
  if (app.store.get().phase !== 'app') throw new Error(`signing in ended in the phase ${app.store.get().phase}`);
  return person;
}

/** Ends the clients the tests made: channels, sockets and the automatic refresh. */
export async function closeTestClients(): Promise<void> {
  const all = [...clients];
  clients.clear();
  await Promise.all(
    all.map(async (client) => {
      await client.removeAllChannels().catch(() => undefined);
      client.realtime.disconnect();
      await client.auth.stopAutoRefresh().catch(() => undefined);
    }),
  );
}

/** Waits until the client's live channels have joined; answers their topics. */
export async function joinedTopics(client: SupabaseClient, count: number): Promise<string[]> {
  const deadline = Date.now() + 10_000;
  for (;;) {
    const channels = client.getChannels();
    if (channels.length === count && channels.every((channel) => channel.state === 'joined')) {
      return channels.map((channel) => channel.topic.replace(/^realtime:/, '')).sort();
    }
    if (Date.now() > deadline) {
      throw new Error(`live channels not joined: ${channels.map((c) => `${c.topic} ${c.state}`).join(', ') || 'none'}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
