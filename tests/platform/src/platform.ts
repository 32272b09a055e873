// The hosting-platform stand-in: one HTTPS listener for clients and one
// plain-HTTP loopback listener that functions reach as SUPABASE_URL (as a
// self-hosted stack gives its functions an internal address), both in front
// of the same gateway and services, over one PostgreSQL database.

import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import type { AddressInfo, Socket } from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { JWK } from "jose";

import { createAuth } from "./auth/index.ts";
import type { AttachedService, HttpService, PlatformContext } from "./context.ts";
import { openPlatformDatabase } from "./database/database.ts";
import { createFunctions } from "./functions/index.ts";
import { createGateway } from "./gateway.ts";
import {
  checkApiKeys, ensurePrivateDir, newApiKeys, sameText, signingKeyFrom, stateApiKeys, stateSigningKey,
  type ApiKeys, type SigningKey,
} from "./keys.ts";
import { createPgQuery } from "./pg_query/index.ts";
import type { StorageFaults } from "./storage/faults.ts";
import { makeTestCertificates, stateCertificates, type TlsMaterial } from "./tls.ts";

export interface PlatformOptions {
  /** libpq connection string of the cluster, as a superuser (e.g. CORVANE_TEST_POSTGRES). */
  postgres: string;
  /** An existing database to use; without it a fresh one is made and dropped on close. */
  database?: string;
  /** A built bundle's functions/ folder holding <name>/index.js. */
  functionsDir?: string;
  /** The HTTPS port; 0 (the default) takes any free port. */
  port?: number;
  /** Certificate and key (PEM); `ca` is what clients must trust (the certificate itself when absent). */
  tls?: { cert: string; key: string; ca?: string };
  keys?: ApiKeys;
  /** The private ES256 JWK that signs user access tokens. */
  jwtPrivateJwk?: JWK;
  accessTokenLifetimeSeconds?: number;
  /** Extra environment for every function. */
  functionEnv?: Record<string, string>;
  /** Keeps keys, signing key and certificates here, so a restart keeps them. */
  stateDir?: string;
  auth?: {
    passwordMinLength?: number;
    /** Groups of characters separated by ":"; a password needs one of each. */
    passwordRequiredCharacters?: string;
    refreshTokenReuseIntervalSeconds?: number;
  };
  /** How long a function's process may take to listen (its first start downloads npm packages). */
  functionStartTimeoutMs?: number;
  storage?: {
    /** The project's upload limit in bytes (default 50 MiB, a new project's). */
    fileSizeLimitBytes?: number;
  };
  log?: (service: string, message: string) => void;
}

export interface Platform {
  /** https://127.0.0.1:PORT */
  url: string;
  /** The plain-HTTP address functions get as SUPABASE_URL. */
  internalUrl: string;
  /** The certificate clients trust to reach `url`. */
  caPem: string;
  publishableKey: string;
  secretKey: string;
  databaseName: string;
  /** postgres:// URL of the database, as functions get it in SUPABASE_DB_URL. */
  databaseUrl: string;
  /** Runs SQL as the database's superuser; the rows of the (last) statement. */
  query<Row = Record<string, unknown>>(sql: string, params?: unknown[]): Promise<Row[]>;
  functionLogs(name: string): string;
  /** The realtime topics some socket has joined now (none without the realtime service). */
  realtimeTopics(): { topic: string; isPrivate: boolean }[];
  /** Faults the storage service can be asked to play once, and what it saw (null without the storage service). */
  storageFaults: StorageFaults | null;
  /** Takes the HTTPS listener away (clients see a closed port); state and port stay. */
  stop(): Promise<void>;
  /** Listens again on the same port after stop(). */
  start(): Promise<void>;
  close(): Promise<void>;
}

const DEFAULT_PASSWORD_MIN_LENGTH = 10;
const DEFAULT_REQUIRED_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ:0123456789";
const DEFAULT_REUSE_INTERVAL_SECONDS = 10;
const DEFAULT_FUNCTION_START_TIMEOUT_MS = 120_000;
// Variables a function's process needs from ours to fetch npm packages through this machine's network.
const PASSED_ENV = ["PATH", "HOME", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy",
  "NPM_CONFIG_REGISTRY", "npm_config_registry", "DENO_CERT", "SSL_CERT_FILE"];

function denoPath(): string {
  return process.env.CORVANE_DENO || fileURLToPath(new URL("../../../node_modules/.bin/deno", import.meta.url));
}

function denoDir(): string {
  return process.env.CORVANE_DENO_DIR || path.join(os.homedir(), ".cache", "corvane-deno");
}

async function loadSecrets(options: PlatformOptions): Promise<{ keys: ApiKeys; signingKey: SigningKey; tls: TlsMaterial }> {
  const stateDir = options.stateDir;
  if (stateDir) ensurePrivateDir(stateDir);
  const keys = options.keys ? checkApiKeys(options.keys) : stateDir ? stateApiKeys(stateDir) : newApiKeys();
  const signingKey = options.jwtPrivateJwk
    ? (await signingKeyFrom(options.jwtPrivateJwk)).key
    : stateDir ? await stateSigningKey(stateDir) : (await signingKeyFrom()).key;
  const tls = options.tls
    ? { cert: options.tls.cert, key: options.tls.key, caPem: options.tls.ca ?? options.tls.cert }
    : stateDir ? await stateCertificates(stateDir) : await makeTestCertificates();
  return { keys, signingKey, tls };
}

/** A service built by another module when that module is present. */
async function optionalService<T>(
  relative: string,
  factoryName: string,
  ctx: PlatformContext,
  ...settings: unknown[]
): Promise<T | null> {
  const url = new URL(relative, import.meta.url);
  if (!fs.existsSync(fileURLToPath(url))) return null;
  const module = (await import(url.href)) as Record<string, unknown>;
  const factory = module[factoryName];
  if (typeof factory !== "function") throw new Error(`${relative} does not export ${factoryName}`);
  return (await factory(ctx, ...settings)) as T;
}

function listen(server: http.Server, port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    const fail = (error: Error) => reject(error);
    server.once("error", fail);
    server.listen(port, "127.0.0.1", () => {
      server.removeListener("error", fail);
      resolve((server.address() as AddressInfo).port);
    });
  });
}

/** A server whose open connections can be cut when it stops listening. */
function trackConnections(server: http.Server): Set<Socket> {
  const sockets = new Set<Socket>();
  server.on("connection", (socket: Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  return sockets;
}

function closeServer(server: http.Server, sockets: Set<Socket>): Promise<void> {
  return new Promise((resolve) => {
    if (!server.listening) return resolve();
    server.close(() => resolve());
    for (const socket of sockets) socket.destroy();
  });
}

export async function startPlatform(options: PlatformOptions): Promise<Platform> {
  const log = options.log ?? (() => undefined);
  const { keys, signingKey, tls } = await loadSecrets(options);
  const database = await openPlatformDatabase({ postgres: options.postgres, database: options.database });
  const cleanups: Array<() => Promise<void>> = [() => database.close()];
  let closed = false;
  const cleanUp = async () => {
    if (closed) return;
    closed = true;
    for (const step of [...cleanups].reverse()) await step().catch((error) => log("platform", `closing: ${error}`));
  };

  try {
    const publicServer = https.createServer({ cert: tls.cert, key: tls.key });
    const internalServer = http.createServer();
    const publicSockets = trackConnections(publicServer);
    const internalSockets = trackConnections(internalServer);
    const port = await listen(publicServer, options.port ?? 0);
    cleanups.push(() => closeServer(publicServer, publicSockets));
    const internalPort = await listen(internalServer, 0);
    cleanups.push(() => closeServer(internalServer, internalSockets));
    const url = `https://127.0.0.1:${port}`;
    const internalUrl = `http://127.0.0.1:${internalPort}`;

    let verify: PlatformContext["verifyAccessToken"] = async () => null;
    const ctx: PlatformContext = {
      publicUrl: url,
      adminPool: database.pool,
      databaseConnection: database.config,
      publishableKey: keys.publishable,
      secretKey: keys.secret,
      apiKeyRole: (key) => (sameText(key, keys.secret) ? "service_role" : sameText(key, keys.publishable) ? "anon" : null),
      verifyAccessToken: (token) => verify(token),
      log,
    };
    const auth = createAuth(ctx, {
      signingKey,
      accessTokenLifetimeSeconds: options.accessTokenLifetimeSeconds ?? 3600,
      passwordPolicy: {
        minLength: options.auth?.passwordMinLength ?? DEFAULT_PASSWORD_MIN_LENGTH,
        requiredCharacters: options.auth?.passwordRequiredCharacters ?? DEFAULT_REQUIRED_CHARACTERS,
      },
      refreshTokenReuseIntervalSeconds: options.auth?.refreshTokenReuseIntervalSeconds ?? DEFAULT_REUSE_INTERVAL_SECONDS,
    });
    verify = (token) => auth.verifyAccessToken(token);

    const rest = await optionalService<HttpService>("./rest/index.ts", "createRest", ctx);
    const realtime = await optionalService<AttachedService>("./realtime/index.ts", "createRealtime", ctx);
    // Objects' bytes are kept with the rest of the state, or in a temporary folder.
    const storage = await optionalService<HttpService & { faults?: Platform["storageFaults"] }>(
      "./storage/index.ts", "createStorage", ctx, {
        directory: options.stateDir ? path.join(options.stateDir, "storage") : undefined,
        fileSizeLimitBytes: options.storage?.fileSizeLimitBytes,
      });
    for (const service of [rest, realtime, storage]) if (service?.close) cleanups.push(() => service.close!());

    const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-functions-"));
    cleanups.push(async () => fs.rmSync(workDir, { recursive: true, force: true }));
    const functions = createFunctions({
      functionsDir: options.functionsDir ?? null,
      denoPath: denoPath(),
      workDir,
      startTimeoutMs: options.functionStartTimeoutMs ?? DEFAULT_FUNCTION_START_TIMEOUT_MS,
      env: functionEnvironment({ internalUrl, databaseUrl: database.functionsUrl, keys, jwks: auth.jwks, extra: options.functionEnv }),
      log: (message) => log("functions", message),
    });
    cleanups.push(() => functions.close());

    const route = createGateway(ctx, { auth, rest, realtime, storage, functions, pgQuery: createPgQuery(ctx) });
    publicServer.on("request", route);
    internalServer.on("request", route);
    realtime?.attach(publicServer);
    await functions.start();

    return {
      url,
      internalUrl,
      caPem: tls.caPem,
      publishableKey: keys.publishable,
      secretKey: keys.secret,
      databaseName: database.name,
      databaseUrl: database.functionsUrl,
      async query<Row>(sql: string, params?: unknown[]) {
        const result = await database.pool.query(sql, params);
        const last = Array.isArray(result) ? result[result.length - 1] : result;
        return (last?.rows ?? []) as Row[];
      },
      functionLogs: (name) => functions.logs(name),
      realtimeTopics: () => (realtime as { joinedTopics?: () => { topic: string; isPrivate: boolean }[] } | null)?.joinedTopics?.() ?? [],
      storageFaults: storage?.faults ?? null,
      stop: () => closeServer(publicServer, publicSockets),
      async start() {
        if (!publicServer.listening) await listen(publicServer, port);
      },
      close: cleanUp,
    };
  } catch (error) {
    await cleanUp();
    throw error;
  }
}

function functionEnvironment(parts: {
  internalUrl: string;
  databaseUrl: string;
  keys: ApiKeys;
  jwks: object;
  extra?: Record<string, string>;
}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const name of PASSED_ENV) if (process.env[name] !== undefined) env[name] = process.env[name];
  return {
    ...env,
    DENO_DIR: denoDir(),
    DENO_NO_PACKAGE_JSON: "1",
    DENO_NO_UPDATE_CHECK: "1",
    NO_COLOR: "1",
    SUPABASE_URL: parts.internalUrl,
    SUPABASE_DB_URL: parts.databaseUrl,
    SUPABASE_PUBLISHABLE_KEYS: JSON.stringify({ default: parts.keys.publishable }),
    SUPABASE_SECRET_KEYS: JSON.stringify({ default: parts.keys.secret }),
    SUPABASE_ANON_KEY: parts.keys.publishable,
    SUPABASE_SERVICE_ROLE_KEY: parts.keys.secret,
    SUPABASE_JWKS: JSON.stringify(parts.jwks),
    ...parts.extra,
  };
}
