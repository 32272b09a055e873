// setup-company: the calls of the set-up wizard, authorised by the setup
// secret of the installation that configured this server (header
// "x-corvane-setup-secret"; the server keeps only its SHA-256). Once the
// set-up is final every call answers 409 SETUP_DONE.
//
// Actions: status; createAdmin (the first Administrator with this PC, which
// finishes the set-up); registerAdminDevice (this PC for an Administrator that
// already exists, which finishes the set-up too). The PC registration record
// (`device`) is checked as the device-registration function checks it, except
// that its proof is keyed with the setup secret's 32 bytes.
//
// The browser's preflight is answered, and every answer carries the CORS
// headers of the interface's origin (shared/http.ts).

import { CORS_HEADERS } from "../../shared/http.ts";

const SECRET_HEADER = "x-corvane-setup-secret";
const SETUP_SECRET = /^[A-Za-z0-9_-]{43}$/;
const DEVICE_ID = /^[0-9a-f]{32}$/;
const PUBLISHABLE_KEY = /^[A-Za-z0-9._-]{1,512}$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const MAX_BODY_BYTES = 65536;

/** Usernames become auth e-mail addresses on this domain (the sign-in function uses the same). */
export const USER_EMAIL_DOMAIN = "users.invalid";
/** Marks auth users made by the set-up, so one left behind by a failed call can be found again. */
const SETUP_ORIGIN = "setup";

const USERNAME = /^[a-z0-9][a-z0-9._-]{2,31}$/;
const LINE_BREAK = /[\n\r\u000b\u000c\u0085\u2028\u2029]/;
const LETTER = /[A-Za-z]/;
const DIGIT = /[0-9]/;
const APP_VERSION = /^[0-9]{1,9}\.[0-9]{1,9}\.[0-9]{1,9}(?:[-+][A-Za-z0-9.-]{1,40})?$/;
const PASSWORD_MIN = 10;
const PASSWORD_MAX = 72;
const DISPLAY_NAME_MAX = 80;

/** How far a signed time stamp may be from the server's clock. */
export const ALLOWED_SKEW_SECONDS = 300;
const REGISTRATION_TAG = "CRV-DEVREG-1";
const UPSTREAM_TIMEOUT_MS = 20_000;

const JSON_HEADERS = {
  "content-type": "application/json; charset=utf-8",
  "cache-control": "no-store",
};

function reply(status, body) {
  return new Response(JSON.stringify(body), { status, headers: { ...JSON_HEADERS, ...CORS_HEADERS } });
}

function refuse(status, code, message) {
  return reply(status, { error: { code, message } });
}

class Refusal extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const badRequest = (message) => new Refusal(400, "BAD_REQUEST", message);
/** INTERNAL for the caller; `reason` (never a value of the request) goes only to the log. */
function internal(reason) {
  const refusal = new Refusal(500, "INTERNAL", "The server could not answer.");
  refusal.reason = reason;
  return refusal;
}

/** The database answered a call with an error: the call changed nothing. */
class DatabaseRefusal extends Error {
  constructor(sqlstate, detail) {
    super("database refusal");
    this.name = "DatabaseRefusal";
    this.sqlstate = sqlstate;
    this.detail = detail;
  }
}

/** No answer, or not the database's: whether the call had an effect is unknown. */
class NoAnswer extends Error {
  constructor() {
    super("no answer");
    this.name = "NoAnswer";
  }
}

// A key from the platform's environment: the named-key dictionary first
// ({"default": "..."}), then the single and the legacy variables.
function platformKey(dictionaryName, singleName, legacyName) {
  const dictionary = Deno.env.get(dictionaryName);
  if (dictionary) {
    try {
      const keys = JSON.parse(dictionary);
      if (keys && typeof keys === "object") {
        if (typeof keys.default === "string" && keys.default) return keys.default;
        const first = Object.values(keys).find((v) => typeof v === "string" && v);
        if (first) return first;
      }
    } catch {
      // fall through to the single variables
    }
  }
  return Deno.env.get(singleName) || Deno.env.get(legacyName) || null;
}

const secretKey = () => platformKey("SUPABASE_SECRET_KEYS", "SUPABASE_SECRET_KEY", "SUPABASE_SERVICE_ROLE_KEY");
const publishableKey = () =>
  platformKey("SUPABASE_PUBLISHABLE_KEYS", "SUPABASE_PUBLISHABLE_KEY", "SUPABASE_ANON_KEY");

function serverBase() {
  const base = Deno.env.get("SUPABASE_URL");
  if (!base) throw new Refusal(500, "INTERNAL", "The server is not configured.");
  return base.replace(/\/+$/, "");
}

// The headers that carry an API key: always "apikey"; a legacy JWT key also
// as the bearer, so the services see its role.
function keyHeaders(key) {
  if (!key) throw new Refusal(500, "INTERNAL", "The server is not configured.");
  const headers = { apikey: key, "content-type": "application/json", accept: "application/json" };
  if (key.split(".").length === 3) headers.authorization = `Bearer ${key}`;
  return headers;
}

// ---- Encodings and cryptography ---------------------------------------------

function toBase64Url(bytes) {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** Strict unpadded base64url; null for any other text. */
function fromBase64Url(text) {
  if (typeof text !== "string" || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  const padded = text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4);
  let binary;
  try {
    binary = atob(padded);
  } catch {
    return null;
  }
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  return toBase64Url(bytes) === text ? bytes : null;
}

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

async function sha256Hex(text) {
  return hex(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text))));
}

async function deviceIdOf(publicKey) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", publicKey));
  return hex(digest.subarray(0, 16));
}

async function hmacMatches(keyBytes, text, mac) {
  const key = await crypto.subtle.importKey("raw", keyBytes, { name: "HMAC", hash: "SHA-256" }, false, ["verify"]);
  return await crypto.subtle.verify("HMAC", key, mac, new TextEncoder().encode(text));
}

async function ed25519Verifies(publicKey, text, signature) {
  try {
    const key = await crypto.subtle.importKey("raw", publicKey, { name: "Ed25519" }, false, ["verify"]);
    return await crypto.subtle.verify({ name: "Ed25519" }, key, signature, new TextEncoder().encode(text));
  } catch {
    return false;
  }
}

// ---- Field rules ------------------------------------------------------------

const chars = (text) => [...text].length;
const utf8Bytes = (text) => new TextEncoder().encode(text).length;

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function onlyFields(object, allowed, what) {
  if (Object.keys(object).some((k) => !allowed.includes(k))) throw badRequest(`${what} has unknown fields.`);
}

function oneLine(value, name, min, max) {
  if (typeof value !== "string" || chars(value) < min || chars(value) > max || LINE_BREAK.test(value)) {
    throw badRequest(`${name} must be one line of ${min} to ${max} characters.`);
  }
  return value;
}

function adminUsername(value) {
  if (typeof value !== "string" || !USERNAME.test(value)) {
    throw badRequest(
      "username must have 3 to 32 lower-case letters, digits, dots, dashes or underscores, starting with a letter or digit.",
    );
  }
  return value;
}

function displayNameOf(value) {
  if (typeof value !== "string") throw badRequest("displayName must be one line of 1 to 80 characters.");
  return oneLine(value.trim(), "displayName", 1, DISPLAY_NAME_MAX);
}

// 10 to 72 characters, at most 72 bytes in UTF-8 (all that bcrypt reads),
// with a letter and a digit.
function newPassword(value, name) {
  if (
    typeof value !== "string" ||
    chars(value) < PASSWORD_MIN ||
    chars(value) > PASSWORD_MAX ||
    utf8Bytes(value) > PASSWORD_MAX ||
    !LETTER.test(value) ||
    !DIGIT.test(value)
  ) {
    throw badRequest(`${name} must have 10 to 72 characters with at least one letter and one digit.`);
  }
  return value;
}

function binaryField(device, name, length) {
  const bytes = fromBase64Url(device[name]);
  if (!bytes || bytes.length !== length) throw badRequest(`device.${name} must be ${length} bytes in base64url.`);
  return bytes;
}

const DEVICE_FIELDS = [
  "deviceId",
  "devicePublicKey",
  "deviceName",
  "appVersion",
  "osVersion",
  "ts",
  "nonce",
  "proof",
  "signature",
];

/** The PC registration record, field by field. */
function readDevice(device) {
  if (!isObject(device)) throw badRequest("device must be the PC registration record.");
  onlyFields(device, DEVICE_FIELDS, "device");
  if (typeof device.deviceId !== "string" || !DEVICE_ID.test(device.deviceId)) {
    throw badRequest("device.deviceId must be 32 lower-case hexadecimal characters.");
  }
  const publicKey = binaryField(device, "devicePublicKey", 32);
  const deviceName = oneLine(device.deviceName, "device.deviceName", 1, 120);
  if (typeof device.appVersion !== "string" || !APP_VERSION.test(device.appVersion)) {
    throw badRequest("device.appVersion must be a version like 1.2.3.");
  }
  const osVersion = oneLine(device.osVersion, "device.osVersion", 1, 128);
  if (!Number.isSafeInteger(device.ts) || device.ts < 0) throw badRequest("device.ts must be whole seconds.");
  binaryField(device, "nonce", 16);
  return {
    deviceId: device.deviceId,
    devicePublicKey: device.devicePublicKey,
    publicKey,
    deviceName,
    appVersion: device.appVersion,
    osVersion,
    ts: device.ts,
    nonce: device.nonce,
    proof: device.proof,
    proofBytes: binaryField(device, "proof", 32),
    signature: binaryField(device, "signature", 64),
  };
}

/**
 * The record belongs to its key, proves the setup secret, is signed by the
 * PC's key and is fresh; then its nonce is used up.
 */
async function verifyDevice(device, setupSecret, nowSeconds) {
  if ((await deviceIdOf(device.publicKey)) !== device.deviceId) {
    throw badRequest("device.deviceId does not belong to device.devicePublicKey.");
  }
  const key = fromBase64Url(setupSecret);
  if (!key || key.length !== 32) throw new Refusal(403, "FORBIDDEN", "This installation may not set up this server.");
  let proven;
  try {
    proven = await hmacMatches(key, `${device.deviceId}|${device.ts}`, device.proofBytes);
  } finally {
    key.fill(0);
  }
  if (!proven) throw new Refusal(403, "FORBIDDEN", "The PC's proof does not belong to this set-up.");
  const text = [REGISTRATION_TAG, device.deviceId, device.devicePublicKey, String(device.ts), device.nonce, device.proof]
    .join("\n");
  if (!(await ed25519Verifies(device.publicKey, text, device.signature))) {
    throw new Refusal(401, "BAD_SIGNATURE", "The PC's signature is not valid.");
  }
  if (Math.abs(nowSeconds - device.ts) > ALLOWED_SKEW_SECONDS) {
    throw new Refusal(401, "CLOCK_SKEW", "The PC's clock is too far from the server's.");
  }
  if ((await rpc("claim_request_nonce", { p_nonce: device.nonce })) !== true) {
    throw new Refusal(401, "REPLAY", "This request was already used.");
  }
}

// ---- The server's own services ----------------------------------------------

async function upstream(path, init) {
  try {
    return await fetch(`${serverBase()}${path}`, {
      ...init,
      redirect: "error",
      signal: AbortSignal.timeout(UPSTREAM_TIMEOUT_MS),
    });
  } catch (error) {
    if (error instanceof Refusal) throw error;
    throw new NoAnswer();
  }
}

async function jsonOf(response) {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

// Calls a database function through the REST interface with the service key.
// An error answer of the database is a DatabaseRefusal; anything without a
// database answer is NoAnswer.
async function rpc(name, args) {
  const response = await upstream(`/rest/v1/rpc/${name}`, {
    method: "POST",
    headers: keyHeaders(secretKey()),
    body: JSON.stringify(args),
  });
  const body = await jsonOf(response);
  if (response.ok) return body;
  if (isObject(body) && typeof body.code === "string" && typeof body.message === "string") {
    throw new DatabaseRefusal(body.code, body.message);
  }
  throw new NoAnswer();
}

// The auth service: {status, body} of one request.
async function auth(method, path, key, body, bearer) {
  const headers = keyHeaders(key);
  if (bearer) headers.authorization = `Bearer ${bearer}`;
  const response = await upstream(`/auth/v1${path}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: response.status, body: await jsonOf(response) };
}

/** The error code of an auth answer, from its newer or older shape. */
function authErrorCode(body) {
  if (!isObject(body)) return "";
  if (typeof body.error_code === "string") return body.error_code;
  if (typeof body.code === "string") return body.code;
  if (typeof body.error === "string") return body.error;
  return "";
}

function authMessage(body) {
  if (!isObject(body)) return "";
  for (const name of ["msg", "message", "error_description"]) if (typeof body[name] === "string") return body[name];
  return "";
}

const emailOf = (username) => `${username}@${USER_EMAIL_DOMAIN}`;

async function deleteAuthUser(userId) {
  if (!UUID.test(userId)) throw internal("not a user id");
  const answer = await auth("DELETE", `/admin/users/${userId}`, secretKey());
  if (answer.status !== 200 && answer.status !== 204 && answer.status !== 404) {
    throw internal(`deleting an auth user answered ${answer.status}`);
  }
}

/**
 * Creates the confirmed auth user of the first Administrator. An auth user of
 * the same name that an earlier failed createAdmin left behind is removed and
 * the creation tried once more.
 */
async function createAuthUser(email, password, secretSha256) {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    const answer = await auth("POST", "/admin/users", secretKey(), {
      email,
      password,
      email_confirm: true,
      app_metadata: { corvane_origin: SETUP_ORIGIN },
    });
    if (answer.status === 200 || answer.status === 201) {
      const id = isObject(answer.body) ? answer.body.id : null;
      if (typeof id !== "string" || !UUID.test(id)) throw internal("the new auth user has no id");
      return id;
    }
    const code = authErrorCode(answer.body);
    const exists =
      code === "email_exists" || code === "user_already_exists" || /already (been )?registered/i.test(authMessage(answer.body));
    if (exists && attempt === 0) {
      const stray = await rpc("setup_company_stray_user", { p_secret_sha256: secretSha256, p_email: email });
      if (typeof stray === "string" && UUID.test(stray)) {
        await deleteAuthUser(stray);
        continue;
      }
      throw badRequest("This username is already in use.");
    }
    if (answer.status === 429) throw new Refusal(429, "RATE_LIMITED", "Too many requests. Please try again later.");
    if (code === "weak_password") throw badRequest("The server's password rules do not accept this password.");
    throw internal(`creating the auth user answered ${answer.status}`);
  }
  throw internal("the auth user could not be created");
}

/**
 * Proves a password with the auth service (as the application signs in) and
 * ends the session that this made. Answers the user's id.
 */
async function provePassword(email, password) {
  const key = publishableKey();
  const answer = await auth("POST", "/token?grant_type=password", key, { email, password });
  if (answer.status === 200) {
    const body = answer.body;
    const id = isObject(body) && isObject(body.user) ? body.user.id : null;
    const token = isObject(body) ? body.access_token : null;
    if (typeof token === "string" && token) {
      await auth("POST", "/logout?scope=local", key, undefined, token).catch(() => null);
    }
    if (typeof id !== "string" || !UUID.test(id)) throw internal("the password sign-in has no user id");
    return id;
  }
  const code = authErrorCode(answer.body);
  if (answer.status === 429) throw new Refusal(429, "RATE_LIMITED", "Too many requests. Please try again later.");
  if (code === "user_banned" || answer.status === 403) {
    throw new Refusal(403, "DISABLED", "This account is disabled.");
  }
  if (answer.status === 400 || answer.status === 401 || answer.status === 422) {
    throw new Refusal(400, "INVALID_CREDENTIALS", "The username or password is incorrect.");
  }
  throw internal(`the password sign-in answered ${answer.status}`);
}

// What the set-up's database functions refuse with, as answers.
const DATABASE_REFUSALS = {
  "setup is finished": [409, "SETUP_DONE", "The set-up of this server is finished."],
  "setup secret refused": [403, "FORBIDDEN", "This installation may not set up this server."],
  "an administrator exists": [409, "SETUP_DONE", "An Administrator already exists on this server."],
  "username taken": [400, "BAD_REQUEST", "This username is already in use."],
  "not an administrator": [403, "FORBIDDEN", "Only an Administrator can register this PC during the set-up."],
  "account disabled": [403, "DISABLED", "This account is disabled."],
};

function refusalOf(error) {
  if (error instanceof Refusal) return error;
  if (error instanceof DatabaseRefusal) {
    const known = Object.hasOwn(DATABASE_REFUSALS, error.detail) ? DATABASE_REFUSALS[error.detail] : null;
    if (known) return new Refusal(...known);
    if (error.sqlstate === "22023") return badRequest("The server does not accept one of the values.");
  }
  return internal();
}

// What the log says about a failure: its kind, never a value of the request.
function failureOf(error) {
  if (error instanceof DatabaseRefusal) return `database refused (${error.sqlstate})`;
  if (error instanceof NoAnswer) return "no answer from the server's services";
  if (error instanceof Refusal) return error.reason ?? error.message;
  return error instanceof Error ? error.name : "unknown error";
}

// ---- Actions ----------------------------------------------------------------

async function readJsonBody(request) {
  const declared = Number(request.headers.get("content-length") ?? "0");
  if (declared > MAX_BODY_BYTES) throw new Refusal(413, "BAD_REQUEST", "The request is too large.");
  const bytes = new Uint8Array(await request.arrayBuffer());
  if (bytes.length > MAX_BODY_BYTES) throw new Refusal(413, "BAD_REQUEST", "The request is too large.");
  let body;
  try {
    body = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw new Refusal(400, "BAD_REQUEST", "The request is not valid JSON.");
  }
  if (!isObject(body) || typeof body.action !== "string") {
    throw new Refusal(400, "BAD_REQUEST", "The request has no action.");
  }
  return body;
}

// status: whether the first Administrator exists, the server's version, the
// publishable key for the application, and whether the calling PC is
// registered (when it names its device id).
async function statusAction(body, status) {
  onlyFields(body, ["action", "deviceId"], "The request");
  if (body.deviceId !== undefined && (typeof body.deviceId !== "string" || !DEVICE_ID.test(body.deviceId))) {
    throw new Refusal(400, "BAD_REQUEST", "The device id is not valid.");
  }
  const key = publishableKey();
  if (!key || !PUBLISHABLE_KEY.test(key)) {
    throw new Refusal(500, "INTERNAL", "The server has no publishable key.");
  }
  const thisDeviceRegistered = body.deviceId === undefined ? false : status.thisDeviceRegistered === true;
  return reply(200, {
    ok: true,
    adminCreated: status.adminCreated === true,
    serverVersion: typeof status.serverVersion === "string" ? status.serverVersion : null,
    publishableKey: key,
    thisDeviceRegistered,
  });
}

const deviceArguments = (device) => ({
  p_device_id: device.deviceId,
  p_device_public_key: device.devicePublicKey,
  p_device_name: device.deviceName,
  p_app_version: device.appVersion,
  p_os_version: device.osVersion,
});

// createAdmin: the auth user first (the auth service owns passwords), then in
// one database call the profile, the Level-2 hash, this PC and the end of the
// set-up. When that call fails the auth user goes again, so the next attempt
// starts clean; one whose removal failed is removed by the next attempt.
async function createAdminAction(body, status, context) {
  onlyFields(body, ["action", "username", "displayName", "password", "level2Password", "device"], "The request");
  const username = adminUsername(body.username);
  const displayName = displayNameOf(body.displayName);
  const password = newPassword(body.password, "password");
  const level2Password = newPassword(body.level2Password, "level2Password");
  if (password === level2Password) throw badRequest("The Level-2 password must be different from the password.");
  const device = readDevice(body.device);
  if (status.adminCreated === true) {
    throw new Refusal(409, "SETUP_DONE", "An Administrator already exists on this server.");
  }
  await verifyDevice(device, context.secret, context.now());

  const userId = await createAuthUser(emailOf(username), password, context.secretSha256);
  try {
    await rpc("setup_company_create_admin", {
      p_secret_sha256: context.secretSha256,
      p_user_id: userId,
      p_username: username,
      p_display_name: displayName,
      p_level2_password: level2Password,
      ...deviceArguments(device),
    });
  } catch (error) {
    if (await createdAfterAll(userId, error)) return reply(200, { ok: true, userId });
    throw refusalOf(error);
  }
  return reply(200, { ok: true, userId });
}

/**
 * After a failed database call of createAdmin: true when it took effect
 * after all (its answer was lost); otherwise the auth user is removed again.
 */
async function createdAfterAll(userId, error) {
  if (!(error instanceof DatabaseRefusal)) {
    let created;
    try {
      created = await rpc("setup_company_admin_exists", { p_user_id: userId });
    } catch {
      // Unknown: keep the auth user; a later createAdmin removes it if it has no profile.
      console.error("setup-company: the outcome of createAdmin is unknown");
      return false;
    }
    if (created === true) return true;
  }
  try {
    await deleteAuthUser(userId);
  } catch {
    console.error("setup-company: the auth user of a failed createAdmin was not removed");
  }
  return false;
}

// registerAdminDevice: this PC for the existing Administrator, whose password
// the auth service proves; this finishes the set-up.
async function registerAdminDeviceAction(body, status, context) {
  onlyFields(body, ["action", "username", "password", "device"], "The request");
  const username = adminUsername(body.username);
  if (typeof body.password !== "string" || chars(body.password) < 1 || chars(body.password) > PASSWORD_MAX) {
    throw badRequest("password must have 1 to 72 characters.");
  }
  const device = readDevice(body.device);
  if (status.adminCreated !== true) {
    throw new Refusal(403, "FORBIDDEN", "No Administrator exists on this server yet.");
  }
  await verifyDevice(device, context.secret, context.now());
  const userId = await provePassword(emailOf(username), body.password);
  try {
    await rpc("setup_company_register_admin_device", {
      p_secret_sha256: context.secretSha256,
      p_user_id: userId,
      p_username: username,
      ...deviceArguments(device),
    });
  } catch (error) {
    throw refusalOf(error);
  }
  return reply(200, { ok: true });
}

// Each action receives the body, the server's set-up status and the request's
// context (the setup secret, its digest and the clock).
const ACTIONS = {
  status: statusAction,
  createAdmin: createAdminAction,
  registerAdminDevice: registerAdminDeviceAction,
};

export async function handle(request) {
  if (request.method === "OPTIONS") return new Response(null, { status: 204, headers: CORS_HEADERS });
  try {
    if (request.method !== "POST") return refuse(405, "BAD_REQUEST", "Use POST.");
    const body = await readJsonBody(request);
    const action = Object.hasOwn(ACTIONS, body.action) ? ACTIONS[body.action] : null;
    if (!action) return refuse(400, "BAD_REQUEST", "Unknown action.");

    const secret = request.headers.get(SECRET_HEADER) ?? "";
    const presented = SETUP_SECRET.test(secret) ? await sha256Hex(secret) : null;
    const deviceId = typeof body.deviceId === "string" && DEVICE_ID.test(body.deviceId) ? body.deviceId : null;
    const status = await rpc("setup_company_status", { p_secret_sha256: presented, p_device_id: deviceId });
    if (!isObject(status)) throw internal("the set-up status is not an object");

    if (status.setupFinished === true) return refuse(409, "SETUP_DONE", "The set-up of this server is finished.");
    if (presented === null || status.secretOk !== true) {
      return refuse(403, "FORBIDDEN", "This installation may not set up this server.");
    }
    const context = { secret, secretSha256: presented, now: () => Math.floor(Date.now() / 1000) };
    return await action(body, status, context);
  } catch (error) {
    const refusal = refusalOf(error);
    if (refusal.code === "INTERNAL") console.error("setup-company failed:", failureOf(error));
    return refuse(refusal.status, refusal.code, refusal.message);
  }
}

Deno.serve(handle);
