// setup-company: the calls of the set-up wizard, authorised by the setup
// secret of the installation that configured this server (header
// "x-corvane-setup-secret"; the server keeps only the SHA-256 of its text).
// Once the set-up is final every call answers 409 SETUP_DONE. No API key is
// needed: provisioning asks for the status with the setup secret alone.
//
// Actions: status; createAdmin (the first Administrator with this PC, which
// finishes the set-up); registerAdminDevice (this PC for an Administrator that
// already exists, which finishes the set-up too). The PC registration record
// (`device`) is proven as device-register proves it, except that its proof is
// keyed with the setup secret's 32 bytes.

import { callPrivate } from "../../shared/db.ts";
import { Refusal, badRequest, internal } from "../../shared/errors.ts";
import { endpoint, readJsonObject, reply } from "../../shared/http.ts";
import { emailOf, endIssuedSession, publicClient } from "../../shared/auth.ts";
import { publishableKey } from "../../shared/env.ts";
import { fromBase64Url, sha256Hex } from "../../shared/encoding.ts";
import { nowSeconds, provePcRecord, readPcRecord, type PcRecord } from "../../shared/pc_record.ts";
import {
  DEVICE_ID, USERNAME, UUID, matching, newPassword, onlyFields, password, trimmedLine, type Body,
} from "../../shared/validate.ts";
import { createSetupUser, removeAuthUser } from "./auth_users.ts";

const MAX_BODY_BYTES = 64 * 1024;
const SECRET_HEADER = "x-corvane-setup-secret";
const SETUP_SECRET = /^[A-Za-z0-9_-]{43}$/;
const PUBLISHABLE_KEY = /^[A-Za-z0-9._-]{1,512}$/;

/** What private.setup_company_status answers. */
interface SetupStatus {
  setupFinished?: boolean;
  secretOk?: boolean;
  adminCreated?: boolean;
  serverVersion?: string | null;
  thisDeviceRegistered?: boolean;
}

/** A request whose setup secret the server accepted. */
interface SetupRequest {
  body: Body;
  status: SetupStatus;
  /** The 32 bytes the setup secret encodes: the key of the records' proofs. */
  secretKey: Uint8Array<ArrayBuffer>;
  secretSha256: string;
}

const notAllowed = () => new Refusal("FORBIDDEN", "This installation may not set up this server.");
const adminExists = () => new Refusal("SETUP_DONE", "An Administrator already exists on this server.");

function username(body: Body): string {
  return matching(body, "username", USERNAME,
    "3 to 32 lower-case letters, digits, dots, dashes or underscores, starting with a letter or digit");
}

// The auth service accepts a password only with an ASCII letter and a digit
// (the rule provisioning sets), so the set-up asks for exactly that.
function adminPassword(body: Body, name: string): string {
  const value = newPassword(body, name);
  if (!/[A-Za-z]/.test(value)) {
    throw badRequest(`${name} must have 10 to 72 characters with at least one letter and one digit.`);
  }
  return value;
}

/**
 * The record belongs to its key, proves the setup secret, is signed and
 * fresh; then its nonce is used up, even if the call fails later.
 */
async function takeRecord(record: PcRecord, request: SetupRequest): Promise<void> {
  await provePcRecord(record, request.secretKey,
    new Refusal("FORBIDDEN", "The PC's proof does not belong to this set-up."), nowSeconds());
  if (!(await callPrivate<boolean>("claim_request_nonce", record.nonce))) {
    throw new Refusal("REPLAY", "This request was already used.");
  }
}

const deviceArguments = (record: PcRecord) =>
  [record.deviceId, record.devicePublicKey, record.deviceName, record.appVersion, record.osVersion];

// status: whether the first Administrator exists, the server's version, the
// publishable key for the application, and whether the calling PC is
// registered (when it names its device id).
async function status({ body, status }: SetupRequest): Promise<Response> {
  onlyFields(body, ["action", "deviceId"]);
  if (body.deviceId !== undefined) matching(body, "deviceId", DEVICE_ID, "32 lower-case hexadecimal characters");
  const key = publishableKey();
  if (!PUBLISHABLE_KEY.test(key)) throw internal("the publishable key has characters the application refuses");
  return reply(200, {
    ok: true,
    adminCreated: status.adminCreated === true,
    serverVersion: typeof status.serverVersion === "string" ? status.serverVersion : null,
    publishableKey: key,
    thisDeviceRegistered: body.deviceId !== undefined && status.thisDeviceRegistered === true,
  });
}

// createAdmin: the auth user first (the auth service owns passwords), then in
// one database call the profile, the Level-2 hash, this PC and the end of the
// set-up. When that call fails the auth user goes again, so the next attempt
// starts clean; one whose removal failed is replaced by the next attempt.
async function createAdmin(request: SetupRequest): Promise<Response> {
  const { body } = request;
  onlyFields(body, ["action", "username", "displayName", "password", "level2Password", "device"]);
  const name = username(body);
  const displayName = trimmedLine(body, "displayName", 1, 80);
  const signInPassword = adminPassword(body, "password");
  const level2Password = adminPassword(body, "level2Password");
  if (signInPassword === level2Password) throw badRequest("The Level-2 password must be different from the password.");
  const record = readPcRecord(body.device, "device");
  if (request.status.adminCreated === true) throw adminExists();
  await takeRecord(record, request);

  const userId = await createSetupUser(emailOf(name), signInPassword, request.secretSha256);
  try {
    await callPrivate("setup_company_create_admin", request.secretSha256, userId, name, displayName, level2Password,
      ...deviceArguments(record));
  } catch (failure) {
    if (!(await createdAfterAll(userId, failure))) throw failure;
  }
  return reply(200, { ok: true, userId });
}

/**
 * After a failed database step of createAdmin: true when it took effect after
 * all (its answer was lost); otherwise the auth user is removed again. A
 * refusal of the database changed nothing; any other failure may have come
 * after the commit, so the database is asked.
 */
async function createdAfterAll(userId: string, failure: unknown): Promise<boolean> {
  const refused = failure instanceof Refusal && failure.code !== "INTERNAL";
  if (!refused) {
    try {
      if (await callPrivate<boolean>("setup_company_admin_exists", userId)) return true;
    } catch {
      // Unknown: the auth user stays; a later createAdmin replaces it if it has no profile.
      console.error("setup-company: the outcome of createAdmin is unknown; its auth user stays");
      return false;
    }
  }
  try {
    await removeAuthUser(userId);
  } catch {
    console.error("setup-company: the auth user of a failed createAdmin was not removed");
  }
  return false;
}

// registerAdminDevice: this PC for the existing Administrator, whose password
// the auth service proves; this finishes the set-up.
async function registerAdminDevice(request: SetupRequest): Promise<Response> {
  const { body } = request;
  onlyFields(body, ["action", "username", "password", "device"]);
  const name = username(body);
  const typed = password(body, "password", 1, 72);
  const record = readPcRecord(body.device, "device");
  if (request.status.adminCreated !== true) throw new Refusal("FORBIDDEN", "No Administrator exists on this server yet.");
  await takeRecord(record, request);
  const userId = await provePassword(emailOf(name), typed);
  await callPrivate("setup_company_register_admin_device", request.secretSha256, userId, name, ...deviceArguments(record));
  return reply(200, { ok: true });
}

/** Signs in as the application does and ends that session again; answers the user's id. */
async function provePassword(email: string, typed: string): Promise<string> {
  let answer;
  try {
    answer = await publicClient().auth.signInWithPassword({ email, password: typed });
  } catch {
    throw internal("the password sign-in failed");
  }
  const { data, error } = answer;
  if (error || !data.session) {
    const status = error?.status;
    if (status === 429) throw new Refusal("RATE_LIMITED", "Too many requests. Please try again later.");
    if (error?.code === "user_banned" || status === 403) throw new Refusal("DISABLED", "This account is disabled.");
    if (status === 400 || status === 401 || status === 422) {
      throw new Refusal("INVALID_CREDENTIALS", "The username or password is incorrect.");
    }
    throw internal(`the password sign-in answered ${status ?? "nothing"}`);
  }
  await endIssuedSession(data.session.access_token);
  const id = data.user?.id;
  if (typeof id !== "string" || !UUID.test(id)) throw internal("the password sign-in has no user id");
  return id;
}

const ACTIONS: Record<string, (request: SetupRequest) => Promise<Response>> = {
  status,
  createAdmin,
  registerAdminDevice,
};

/** The setup secret of the request as its 32 bytes, or null for none or a malformed one. */
function presentedSecret(request: Request): { text: string; key: Uint8Array<ArrayBuffer> } | null {
  const text = request.headers.get(SECRET_HEADER) ?? "";
  const key = SETUP_SECRET.test(text) ? fromBase64Url(text) : null;
  return key && key.length === 32 ? { text, key } : null;
}

Deno.serve(endpoint({
  name: "setup-company",
  methods: ["POST"],
  async handle(httpRequest) {
    const body = await readJsonObject(httpRequest, MAX_BODY_BYTES);
    if (typeof body.action !== "string") throw badRequest("The request has no action.");
    const action = Object.hasOwn(ACTIONS, body.action) ? ACTIONS[body.action] : null;
    if (!action) throw badRequest("Unknown action.");

    const secret = presentedSecret(httpRequest);
    try {
      const secretSha256 = secret ? await sha256Hex(secret.text) : null;
      const deviceId = typeof body.deviceId === "string" && DEVICE_ID.test(body.deviceId) ? body.deviceId : null;
      const status = await callPrivate<SetupStatus | null>("setup_company_status", secretSha256, deviceId);
      if (!status || typeof status !== "object") throw internal("the set-up status is not an object");
      if (status.setupFinished === true) throw new Refusal("SETUP_DONE", "The set-up of this server is finished.");
      if (!secret || !secretSha256 || status.secretOk !== true) throw notAllowed();
      return await action({ body, status, secretKey: secret.key, secretSha256 });
    } finally {
      secret?.key.fill(0);
    }
  },
}));
