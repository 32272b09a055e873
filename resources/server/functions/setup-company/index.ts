// setup-company: the calls of the set-up wizard, authorised by the setup
// secret of the installation that configured this server (header
// "x-corvane-setup-secret"; the server keeps only its SHA-256). Once the
// set-up is final every call answers 409 SETUP_DONE.
//
// Written in the JavaScript subset of TypeScript, so the bundle ships it
// unchanged as index.js.

const SECRET_HEADER = "x-corvane-setup-secret";
const SETUP_SECRET = /^[A-Za-z0-9_-]{43}$/;
const DEVICE_ID = /^[0-9a-f]{32}$/;
const PUBLISHABLE_KEY = /^[A-Za-z0-9._-]{1,512}$/;
const MAX_BODY_BYTES = 65536;

const JSON_HEADERS = {
  "content-type": "application/json; charset=utf-8",
  "cache-control": "no-store",
};

function reply(status, body) {
  return new Response(JSON.stringify(body), { status, headers: JSON_HEADERS });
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

async function sha256Hex(text) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// Calls a database function through the REST interface with the service key.
async function rpc(name, args) {
  const base = Deno.env.get("SUPABASE_URL");
  const key = platformKey("SUPABASE_SECRET_KEYS", "SUPABASE_SECRET_KEY", "SUPABASE_SERVICE_ROLE_KEY");
  if (!base || !key) throw new Refusal(500, "INTERNAL", "The server is not configured.");
  const headers = { apikey: key, "content-type": "application/json", accept: "application/json" };
  if (key.split(".").length === 3) headers.authorization = `Bearer ${key}`; // a legacy JWT key
  const response = await fetch(`${base.replace(/\/+$/, "")}/rest/v1/rpc/${name}`, {
    method: "POST",
    headers,
    body: JSON.stringify(args),
    redirect: "error",
  });
  if (!response.ok) {
    await response.body?.cancel();
    throw new Refusal(500, "INTERNAL", "The server could not answer.");
  }
  return await response.json();
}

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
  if (!body || typeof body !== "object" || Array.isArray(body) || typeof body.action !== "string") {
    throw new Refusal(400, "BAD_REQUEST", "The request has no action.");
  }
  return body;
}

// status: whether the first Administrator exists, the server's version, the
// publishable key for the application, and whether the calling PC is
// registered (when it names its device id).
async function statusAction(body, status) {
  const allowed = new Set(["action", "deviceId"]);
  if (Object.keys(body).some((k) => !allowed.has(k))) {
    throw new Refusal(400, "BAD_REQUEST", "The request has unknown fields.");
  }
  if (body.deviceId !== undefined && (typeof body.deviceId !== "string" || !DEVICE_ID.test(body.deviceId))) {
    throw new Refusal(400, "BAD_REQUEST", "The device id is not valid.");
  }
  const publishableKey = platformKey("SUPABASE_PUBLISHABLE_KEYS", "SUPABASE_PUBLISHABLE_KEY", "SUPABASE_ANON_KEY");
  if (!publishableKey || !PUBLISHABLE_KEY.test(publishableKey)) {
    throw new Refusal(500, "INTERNAL", "The server has no publishable key.");
  }
  const thisDeviceRegistered = body.deviceId === undefined ? false : status.thisDeviceRegistered === true;
  return reply(200, {
    ok: true,
    adminCreated: status.adminCreated === true,
    serverVersion: typeof status.serverVersion === "string" ? status.serverVersion : null,
    publishableKey,
    thisDeviceRegistered,
  });
}

// Each action receives the checked body and the server's set-up status.
const ACTIONS = {
  status: statusAction,
};

export async function handle(request) {
  try {
    if (request.method !== "POST") return refuse(405, "BAD_REQUEST", "Use POST.");
    const body = await readJsonBody(request);
    const action = Object.hasOwn(ACTIONS, body.action) ? ACTIONS[body.action] : null;
    if (!action) return refuse(400, "BAD_REQUEST", "Unknown action.");

    const secret = request.headers.get(SECRET_HEADER) ?? "";
    const presented = SETUP_SECRET.test(secret) ? await sha256Hex(secret) : null;
    const deviceId = typeof body.deviceId === "string" && DEVICE_ID.test(body.deviceId) ? body.deviceId : null;
    const status = await rpc("setup_company_status", { p_secret_sha256: presented, p_device_id: deviceId });
    if (!status || typeof status !== "object") throw new Refusal(500, "INTERNAL", "The server could not answer.");

    if (status.setupFinished === true) return refuse(409, "SETUP_DONE", "The set-up of this server is finished.");
    if (presented === null || status.secretOk !== true) {
      return refuse(403, "FORBIDDEN", "This installation may not set up this server.");
    }
    return await action(body, status);
  } catch (error) {
    if (error instanceof Refusal) return refuse(error.status, error.code, error.message);
    console.error("setup-company failed:", error instanceof Error ? error.name : "unknown error");
    return refuse(500, "INTERNAL", "The server could not answer.");
  }
}

Deno.serve(handle);
