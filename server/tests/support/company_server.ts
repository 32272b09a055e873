// A company server for tests: the bundle built from server/ (the bytes that
// get deployed), running on the platform stand-in over a fresh database on the
// test PostgreSQL, with every migration applied and the server configured as
// provisioning configures it. Helpers make people and PCs the way the
// product's own paths do, so tests start from a realistic company.

import { execFileSync } from "node:child_process";
import { createHash, createHmac, generateKeyPairSync, randomBytes, sign, type KeyObject } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startPlatform, type Platform } from "../../../tests/platform/src/platform.ts";

export const SERVER_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const APP_ORIGIN = "corvane://localhost";

let builtBundle: string | null = null;

/** Builds the bundle once per test process; answers its folder. */
export function bundleFolder(): string {
  if (!builtBundle) {
    builtBundle = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bundle-"));
    execFileSync(process.execPath, [path.join(SERVER_DIR, "build", "build_bundle.mjs"), builtBundle], { stdio: "inherit" });
    process.on("exit", () => fs.rmSync(builtBundle!, { recursive: true, force: true }));
  }
  return builtBundle;
}

interface Manifest {
  serverVersion: string;
  migrations: { version: string; name: string; file: string }[];
}

export interface CallOptions {
  method?: string;
  body?: unknown;
  bearer?: string;
  /** The API key sent; the publishable key unless given (null: none). */
  apikey?: string | null;
  headers?: Record<string, string>;
}

export interface Answer {
  status: number;
  headers: Headers;
  body: any;
}

export class CompanyServer {
  readonly setupSecret = randomBytes(32).toString("base64url");

  constructor(readonly platform: Platform, readonly serverVersion: string) {}

  get url() {
    return this.platform.url;
  }

  query<T = any>(sql: string, params: unknown[] = []): Promise<T[]> {
    return this.platform.query(sql, params) as Promise<T[]>;
  }

  /** Calls an edge function the way the interface does. */
  async call(name: string, options: CallOptions = {}): Promise<Answer> {
    const headers: Record<string, string> = { origin: APP_ORIGIN, ...options.headers };
    const apikey = options.apikey === undefined ? this.platform.publishableKey : options.apikey;
    if (apikey !== null) headers.apikey = apikey;
    if (options.bearer) headers.authorization = `Bearer ${options.bearer}`;
    if (options.body !== undefined) headers["content-type"] = "application/json";
    const response = await fetch(`${this.url}/functions/v1/${name}`, {
      method: options.method ?? "POST",
      headers,
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
    });
    const text = await response.text();
    let body: unknown = text;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      // not JSON: the test sees the text
    }
    return { status: response.status, headers: response.headers, body };
  }

  async connectionSecret(): Promise<string> {
    const [row] = await this.query<{ secret: string }>("select private.connection_secret_text() as secret");
    return row.secret;
  }

  close() {
    return this.platform.close();
  }
}

/**
 * Starts a configured company server on a fresh database. `functionsDir`
 * replaces the bundle's functions folder (a benchmark adds one of its own);
 * `functionEnv` adds to or replaces the functions' environment; `storage`
 * sets the platform's storage settings (the project's upload limit).
 */
export async function startCompanyServer(
  options: {
    functionsDir?: string;
    functionEnv?: Record<string, string>;
    storage?: { fileSizeLimitBytes?: number };
    /** An existing, Supabase-shaped database of the cluster to provision instead of a fresh one. */
    database?: string;
  } = {},
): Promise<CompanyServer> {
  const postgres = process.env.CORVANE_TEST_POSTGRES;
  if (!postgres) {
    throw new Error("CORVANE_TEST_POSTGRES is not set: run the tests through scripts/with_test_postgres.sh.");
  }
  const bundle = bundleFolder();
  const manifest: Manifest = JSON.parse(fs.readFileSync(path.join(bundle, "manifest.json"), "utf8"));
  const platform = await startPlatform({
    postgres,
    functionsDir: options.functionsDir ?? path.join(bundle, "functions"),
    functionEnv: options.functionEnv,
    storage: options.storage,
    database: options.database,
    tls: testCertificate(),
  });
  const server = new CompanyServer(platform, manifest.serverVersion);
  try {
    await applyMigrations(server, bundle, manifest);
    await configure(server);
  } catch (error) {
    await platform.close();
    throw error;
  }
  return server;
}

/**
 * The certificate the platform serves, made by make_test_certificate
 * (scripts/lib.sh) together with the authority the test process trusts
 * (NODE_EXTRA_CA_CERTS).
 */
export function testCertificateFiles(): { cert: string; key: string; ca: string } {
  const cert = process.env.CORVANE_TEST_TLS_CERT;
  const key = process.env.CORVANE_TEST_TLS_KEY;
  const ca = process.env.CORVANE_TEST_TLS_CA;
  if (!cert || !key || !ca) {
    throw new Error("CORVANE_TEST_TLS_CERT/KEY/CA are not set: run this under make_test_certificate (scripts/lib.sh).");
  }
  return { cert, key, ca };
}

function testCertificate(): { cert: string; key: string; ca: string } {
  const files = testCertificateFiles();
  return {
    cert: fs.readFileSync(files.cert, "utf8"),
    key: fs.readFileSync(files.key, "utf8"),
    ca: fs.readFileSync(files.ca, "utf8"),
  };
}

/** Each migration in one transaction with its record, as the migrations step applies them. */
async function applyMigrations(server: CompanyServer, bundle: string, manifest: Manifest) {
  await server.query(
    "create schema if not exists supabase_migrations; create table if not exists supabase_migrations.schema_migrations (version text not null primary key, statements text[], name text)",
  );
  for (const migration of manifest.migrations) {
    const text = fs.readFileSync(path.join(bundle, migration.file), "utf8").replace(/^\uFEFF/, "");
    await server.query(`begin;\n${text}\ncommit;`);
    await server.query("insert into supabase_migrations.schema_migrations (version, name, statements) values ($1, $2, array[]::text[])", [
      migration.version,
      migration.name,
    ]);
  }
}

async function configure(server: CompanyServer) {
  const secretSha256 = createHash("sha256").update(server.setupSecret).digest("hex");
  await server.query("select private.configure_server($1, $2, $3, $4, $5, $6, $7)", [
    server.url,
    server.url,
    "https://broker.invalid",
    secretSha256,
    randomBytes(32).toString("base64url"),
    "corvane-test",
    server.serverVersion,
  ]);
}

// ---- People and PCs ----------------------------------------------------------

export interface Person {
  id: string;
  username: string;
  password: string;
  level2Password: string | null;
  role: "user" | "admin" | "backup_admin";
}

let people = 0;

/**
 * A person as an Administrator would create one: an auth user known by the
 * username's address, a profile, a Level-2 password.
 */
export async function createPerson(
  server: CompanyServer,
  options: Partial<Person> & { domainId?: string | null; displayName?: string } = {},
): Promise<Person> {
  people += 1;
  const username = options.username ?? `person${people}`;
  const password = options.password ?? `Sign-in ${people} pass 42`;
  const role = options.role ?? "user";
  const level2Password = options.level2Password === undefined ? `Level two ${people} key 7` : options.level2Password;
  const response = await fetch(`${server.url}/auth/v1/admin/users`, {
    method: "POST",
    headers: {
      apikey: server.platform.secretKey,
      authorization: `Bearer ${server.platform.secretKey}`,
      "content-type": "application/json",
    },
    body: JSON.stringify({ email: `${username}@users.invalid`, password, email_confirm: true }),
  });
  const user = await response.json();
  if (!response.ok) throw new Error(`creating the auth user failed: ${JSON.stringify(user)}`);
  const domainId = options.domainId === undefined ? (role === "user" ? "QQV" : null) : options.domainId;
  await server.query(
    "insert into public.profiles (id, username, display_name, role, domain_id) values ($1, $2, $3, $4, $5)",
    [user.id, username, options.displayName ?? `Person ${people}`, role, domainId],
  );
  if (level2Password !== null) {
    await server.query(
      "insert into private.level2_passwords (user_id, password_hash) values ($1, extensions.crypt($2, extensions.gen_salt('bf', 4)))",
      [user.id, level2Password],
    );
  }
  return { id: user.id, username, password, level2Password, role };
}

/** A PC's Ed25519 key as the host keeps it. */
export interface Pc {
  privateKey: KeyObject;
  devicePublicKey: string;
  deviceId: string;
}

export function newPc(): Pc {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url");
  return {
    privateKey,
    devicePublicKey: raw.toString("base64url"),
    deviceId: createHash("sha256").update(raw).digest("hex").slice(0, 32),
  };
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);
const nonce = () => randomBytes(16).toString("base64url");

export interface RecordOptions {
  ts?: number;
  nonce?: string;
  signWith?: KeyObject;
}

/** The PC registration record the interface sends, proven with `secret` (base64url). */
export function registrationRecord(pc: Pc, secret: string, options: RecordOptions = {}) {
  const ts = options.ts ?? nowSeconds();
  const n = options.nonce ?? nonce();
  const proof = createHmac("sha256", Buffer.from(secret, "base64url")).update(`${pc.deviceId}|${ts}`).digest()
    .toString("base64url");
  const text = ["CRV-DEVREG-1", pc.deviceId, pc.devicePublicKey, String(ts), n, proof].join("\n");
  return {
    deviceId: pc.deviceId,
    devicePublicKey: pc.devicePublicKey,
    deviceName: "QA-LAB-MAC-07",
    appVersion: "1.1.0",
    osVersion: "macOS 14.5",
    ts,
    nonce: n,
    proof,
    signature: sign(null, Buffer.from(text), options.signWith ?? pc.privateKey).toString("base64url"),
  };
}

/** The sign-in request the interface sends for `pc`. */
export function signInRequest(pc: Pc, username: string, password: string, options: RecordOptions = {}) {
  const ts = options.ts ?? nowSeconds();
  const n = options.nonce ?? nonce();
  const text = ["CRV-LOGIN-1", username.toLowerCase(), pc.deviceId, String(ts), n].join("\n");
  return {
    username,
    password,
    deviceId: pc.deviceId,
    ts,
    nonce: n,
    signature: sign(null, Buffer.from(text), options.signWith ?? pc.privateKey).toString("base64url"),
    deviceName: "QA-LAB-MAC-07",
    appVersion: "1.1.0",
    osVersion: "macOS 14.5",
  };
}

/** Registers a new PC with the company's connection code. */
export async function registeredPc(server: CompanyServer): Promise<Pc> {
  const pc = newPc();
  const answer = await server.call("device-register", { body: registrationRecord(pc, await server.connectionSecret()) });
  if (answer.status !== 200) throw new Error(`registering a PC failed: ${JSON.stringify(answer.body)}`);
  return pc;
}

/** Signs in and answers the sign-in answer; throws on a refusal. */
export async function signIn(server: CompanyServer, pc: Pc, person: Person) {
  const answer = await server.call("device-login", { body: signInRequest(pc, person.username, person.password) });
  if (answer.status !== 200) throw new Error(`sign-in failed: ${JSON.stringify(answer.body)}`);
  return answer.body as { session: { access_token: string; refresh_token: string }; profile: any; mfa: any };
}

/** The current RFC 6238 code of a base32 TOTP secret. */
export function totpCode(base32Secret: string, seconds = nowSeconds()): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = "";
  for (const c of base32Secret.replace(/=+$/, "").toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, "0");
  const key = Buffer.from(bits.match(/.{8}/g)!.map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(seconds / 30)));
  const mac = createHmac("sha1", key).update(counter).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  return String((mac.readUInt32BE(offset) & 0x7fffffff) % 1_000_000).padStart(6, "0");
}
