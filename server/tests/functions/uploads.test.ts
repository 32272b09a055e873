// verify-level2 and register-upload on the platform stand-in, called as the
// interface calls them: the Level-2 password and its lockout, upload tokens,
// the checks of a prepared upload, confirmation and discarding, and the
// records each leaves.

import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { after, before, beforeEach, describe, test } from "node:test";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import {
  APP_ORIGIN,
  CompanyServer,
  createPerson,
  nowSeconds,
  registeredPc,
  signIn,
  startCompanyServer,
  type Person,
} from "../support/company_server.ts";

let server: CompanyServer;

before(async () => {
  // A project whose upload limit is raised to the largest company setting (1 GB); a new project has 50 MiB.
  server = await startCompanyServer({ storage: { fileSizeLimitBytes: 1024 * 1024 * 1024 } });
});
after(async () => {
  await server?.close();
});
beforeEach(async () => {
  await server.query(
    "update private.tenant_settings set allowed_types = private.document_types(), upload_max_mb = 50",
  );
});

const sha256 = (data: string | Buffer) => createHash("sha256").update(data).digest("hex");
const MIME = {
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  txt: "text/plain",
  png: "image/png",
};

interface SignedIn extends Person {
  token: string;
  deviceId: string;
}

async function signedInPerson(
  options: { level2Password?: string | null; role?: "user" | "admin" } = {},
): Promise<SignedIn> {
  const pc = await registeredPc(server);
  const person = await createPerson(server, { level2Password: options.level2Password, role: options.role });
  if (options.role === "admin") {
    await server.query("update public.devices set admin_login_allowed = true where id = $1", [pc.deviceId]);
  }
  const { session } = await signIn(server, pc, person);
  return { ...person, token: session.access_token, deviceId: pc.deviceId };
}

const level2 = (who: SignedIn, password = who.level2Password) =>
  server.call("verify-level2", { bearer: who.token, body: { password } });

async function uploadToken(who: SignedIn): Promise<string> {
  const answer = await level2(who);
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body.uploadToken;
}

const register = (who: SignedIn, body: Record<string, unknown>) =>
  server.call("register-upload", { bearer: who.token, body });

function prepareBody(token: string, fields: Record<string, unknown> = {}) {
  return {
    action: "prepare",
    uploadToken: token,
    fileName: "Batch record 42.pdf",
    mimeType: MIME.pdf,
    sizeBytes: 2048,
    sha256: sha256("batch record"),
    ...fields,
  };
}

const details = { reason: "Deviation report for QA review", description: "Batch 42, line 3\nSigned copy" };

/**
 * A pending upload as prepare leaves it, made directly in the database, with
 * its fingerprint check done: for the rules of confirm and discard.
 */
async function checkedUpload(who: SignedIn, token: string, fields: { windowEndsAt?: string } = {}) {
  const [row] = await server.query<{ id: string; storage_path: string }>(
    `insert into private.pending_uploads
       (user_id, device_id, token_sha256, file_name, mime_type, size_bytes, sha256, storage_path, window_ends_at,
        checked_bytes, verified_at)
     select $1::uuid, $2, $3, 'Batch record 42.pdf', 'application/pdf', 2048, $4,
            $1::text || '/' || gen_random_uuid() || '/Batch_record_42.pdf', coalesce($5::timestamptz, now() + interval '5 minutes'),
            2048, now()
     returning id, storage_path`,
    [who.id, who.deviceId, sha256(token), sha256("batch record"), fields.windowEndsAt ?? null],
  );
  return row;
}

describe("both functions answer the application's origin", () => {
  for (const name of ["verify-level2", "register-upload"]) {
    test(name, async () => {
      const preflight = await fetch(`${server.url}/functions/v1/${name}`, {
        method: "OPTIONS",
        headers: { origin: APP_ORIGIN, "access-control-request-method": "POST",
          "access-control-request-headers": "authorization, apikey, content-type" },
      });
      assert.ok(preflight.status === 200 || preflight.status === 204);
      assert.equal(preflight.headers.get("access-control-allow-origin"), APP_ORIGIN);
      const refusal = await server.call(name, { body: { password: "x" } });
      assert.equal(refusal.status, 401);
      assert.equal(refusal.body.error.code, "BAD_SIGNATURE");
      assert.equal(refusal.headers.get("access-control-allow-origin"), APP_ORIGIN);
    });
  }
});

describe("verify-level2", () => {
  test("a right password answers a token the server keeps only as its SHA-256, recorded and notified", async () => {
    const who = await signedInPerson();
    const before = nowSeconds();
    const answer = await level2(who);
    assert.equal(answer.status, 200);
    assert.equal(answer.body.ok, true);
    assert.match(answer.body.uploadToken, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(Buffer.from(answer.body.uploadToken, "base64url").length, 32);
    assert.ok(answer.body.expiresAt >= before + 600 && answer.body.expiresAt <= nowSeconds() + 600, "ten minutes");

    const tokens = await server.query("select * from private.upload_tokens where user_id = $1", [who.id]);
    assert.equal(tokens.length, 1);
    assert.equal(tokens[0].token_sha256, sha256(answer.body.uploadToken));
    assert.equal(tokens[0].device_id, who.deviceId);
    assert.ok(!JSON.stringify(tokens).includes(answer.body.uploadToken));

    const events = await server.query("select event, device_id from public.login_events where user_id = $1 and event like 'level2%'",
      [who.id]);
    assert.deepEqual(events, [{ event: "level2_ok", device_id: who.deviceId }]);
    const [used] = await server.query("select body from public.notifications where type = 'level2_used' and ref_id = $1",
      [who.id]);
    assert.match(used.body, new RegExp(who.username));
  });

  test("five wrong passwords lock uploads until an Administrator resets the Level-2 password", async () => {
    await server.query("update public.notification_rules set enabled = true where type = 'level2_locked'");
    const who = await signedInPerson();
    for (const left of [4, 3, 2, 1]) {
      const wrong = await level2(who, "not the Level-2 password");
      assert.equal(wrong.status, 400);
      assert.deepEqual(wrong.body, {
        ok: false,
        error: { code: "LEVEL2_INVALID", message: "The Level-2 password is incorrect.", attemptsLeft: left },
      });
    }
    const fifth = await level2(who, "not the Level-2 password");
    assert.equal(fifth.status, 403);
    assert.deepEqual(fifth.body.error, {
      code: "LEVEL2_LOCKED",
      message: "Uploads are locked after 5 wrong Level-2 passwords. Please contact your Administrator.",
    });
    const right = await level2(who);
    assert.equal(right.status, 403);
    assert.equal(right.body.error.code, "LEVEL2_LOCKED");
    assert.equal((await server.query("select 1 from private.upload_tokens where user_id = $1", [who.id])).length, 0);

    const events = await server.query<{ event: string }>(
      "select event from public.login_events where user_id = $1 order by created_at, event", [who.id]);
    assert.deepEqual(events.map((e) => e.event).filter((e) => e.startsWith("level2")),
      ["level2_fail", "level2_fail", "level2_fail", "level2_fail", "level2_fail", "level2_locked", "level2_locked"]);
    const locked = await server.query("select title from public.notifications where type = 'level2_locked' and ref_id = $1",
      [who.id]);
    assert.equal(locked.length, 1, "one notification, when the lock falls");

    // The Administrator's reset of the Level-2 password clears the lock and the count.
    await server.query(
      "update private.level2_passwords set locked_at = null, failed_attempts = 0 where user_id = $1", [who.id]);
    assert.equal((await level2(who)).status, 200);
    assert.equal((await level2(who, "still wrong")).body.error.attemptsLeft, 4);
  });

  test("a right password starts the count again", async () => {
    const who = await signedInPerson();
    await level2(who, "wrong one");
    await level2(who, "wrong two");
    assert.equal((await level2(who)).status, 200);
    assert.equal((await level2(who, "wrong three")).body.error.attemptsLeft, 4);
  });

  test("refusals: no Level-2 password, a bad body, an ended session", async () => {
    const none = await signedInPerson({ level2Password: null });
    const missing = await level2(none, "anything at all");
    assert.equal(missing.status, 403);
    assert.deepEqual(missing.body.error, {
      code: "LEVEL2_MISSING", message: "Your Administrator has not set a Level-2 password for you yet." });

    const who = await signedInPerson();
    for (const body of [{}, { password: "" }, { password: "x".repeat(73) }, { password: 12345 },
      { password: who.level2Password, extra: 1 }]) {
      const answer = await server.call("verify-level2", { bearer: who.token, body });
      assert.equal(answer.status, 400, JSON.stringify(body));
      assert.equal(answer.body.error.code, "BAD_REQUEST");
    }
    assert.equal((await server.query("select failed_attempts from private.level2_passwords where user_id = $1",
      [who.id]))[0].failed_attempts, 0, "bad bodies count no attempt");

    await server.query("update private.device_sessions set ended_at = now(), end_reason = 'logout' where user_id = $1",
      [who.id]);
    const ended = await level2(who);
    assert.equal(ended.status, 401);
    assert.equal(ended.body.error.code, "BAD_SIGNATURE");
  });
});

describe("register-upload prepare: checks before anything is stored", () => {
  test("a file of a type the company does not allow, or that is no document, is refused", async () => {
    await server.query("update private.tenant_settings set allowed_types = array['pdf', 'docx']");
    const who = await signedInPerson();
    const token = await uploadToken(who);
    const cases: [string, Record<string, unknown>][] = [
      ["a type not allowed", { fileName: "notes.txt", mimeType: MIME.txt }],
      ["a macro workbook", { fileName: "plan.xlsm", mimeType: "application/vnd.ms-excel.sheet.macroEnabled.12" }],
      ["a program", { fileName: "report.pdf.exe", mimeType: "application/octet-stream" }],
      ["no extension", { fileName: "report", mimeType: MIME.pdf }],
      ["a name that is only an extension", { fileName: ".pdf", mimeType: MIME.pdf }],
      ["a MIME type that is not the type's", { fileName: "report.pdf", mimeType: MIME.docx }],
    ];
    for (const [what, fields] of cases) {
      const answer = await register(who, prepareBody(token, fields));
      assert.equal(answer.status, 400, what);
      assert.deepEqual(answer.body.error, { code: "BAD_REQUEST", message: "This file type is not allowed." }, what);
    }
    assert.equal((await server.query("select 1 from private.pending_uploads where user_id = $1", [who.id])).length, 0);
  });

  test("a file above the company's upload limit is refused with the limit", async () => {
    const who = await signedInPerson();
    const token = await uploadToken(who);
    for (const [limitMb, size, text] of [
      [2, 2 * 1048576 + 1, "2 MB"],
      [1024, 1024 * 1048576 + 1, "1 GB"],
    ] as const) {
      await server.query("update private.tenant_settings set upload_max_mb = $1", [limitMb]);
      const answer = await register(who, prepareBody(token, { sizeBytes: size }));
      assert.equal(answer.status, 400);
      assert.deepEqual(answer.body.error, {
        code: "BAD_REQUEST", message: `This file is larger than the upload limit of ${text}.` });
    }
  });

  test("fields outside their rules are refused", async () => {
    const who = await signedInPerson();
    const token = await uploadToken(who);
    const cases: [string, Record<string, unknown>][] = [
      ["a short token", { uploadToken: token.slice(1) }],
      ["a name with a slash", { fileName: "../other/report.pdf" }],
      ["a name with a control character", { fileName: "report\u0007.pdf" }],
      ["a name of dots", { fileName: "..." }],
      ["a name of 256 characters", { fileName: `${"a".repeat(252)}.pdf` }],
      ["a MIME type without a subtype", { mimeType: "application" }],
      ["an empty file", { sizeBytes: 0 }],
      ["a size that is not whole", { sizeBytes: 10.5 }],
      ["an upper-case fingerprint", { sha256: sha256("x").toUpperCase() }],
      ["an unknown field", { reason: "not here" }],
    ];
    for (const [what, fields] of cases) {
      const answer = await register(who, prepareBody(token, fields));
      assert.equal(answer.status, 400, what);
      assert.equal(answer.body.error.code, "BAD_REQUEST", what);
    }
    const unknown = await register(who, { action: "upload", uploadToken: token });
    assert.equal(unknown.status, 400);
  });

  test("a token that expired, or that another person or session got, is refused", async () => {
    const who = await signedInPerson();
    const other = await signedInPerson();
    const expired = await uploadToken(who);
    await server.query(
      `update private.upload_tokens set issued_at = now() - interval '11 minutes', expires_at = now() - interval '1 minute'
        where token_sha256 = $1`, [sha256(expired)]);
    const othersToken = await uploadToken(other);
    const secondSession = await signIn(server, await registeredPc(server), who);
    const cases: [string, SignedIn, string][] = [
      ["an expired token", who, expired],
      ["another person's token", who, othersToken],
      ["a token never issued", who, Buffer.alloc(32, 7).toString("base64url")],
      ["a token of another session", { ...who, token: secondSession.session.access_token }, await uploadToken(who)],
    ];
    for (const [what, caller, token] of cases) {
      const answer = await register(caller, prepareBody(token));
      assert.equal(answer.status, 403, what);
      assert.equal(answer.body.error.code, "FORBIDDEN", what);
    }
  });
});

describe("register-upload confirm and discard: the rules of a checked upload", () => {
  test("confirm records the upload with its reason and description, notifies, and answers the record", async () => {
    const who = await signedInPerson();
    const token = await uploadToken(who);
    const pending = await checkedUpload(who, token);
    const answer = await register(who, {
      action: "confirm", uploadToken: token, uploadId: pending.id,
      reason: "  Deviation report for QA review ", description: "Batch 42, line 3\r\nSigned copy\n" });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const record = answer.body.upload;
    assert.deepEqual({ ...record, createdAt: undefined }, {
      id: pending.id, fileName: "Batch record 42.pdf", mimeType: MIME.pdf, sizeBytes: 2048, sha256: sha256("batch record"),
      createdAt: undefined });
    assert.ok(Math.abs(record.createdAt - nowSeconds()) < 30);

    const [row] = await server.query("select * from public.upload_log where id = $1", [pending.id]);
    assert.equal(row.reason, details.reason);
    assert.equal(row.description, details.description);
    assert.equal(row.storage_path, pending.storage_path);
    assert.equal(row.device_id, who.deviceId);
    assert.equal(row.domain_id, "QQV");
    assert.equal((await server.query("select 1 from private.pending_uploads where id = $1", [pending.id])).length, 0);
    const [note] = await server.query("select title from public.notifications where type = 'upload' and ref_id = $1",
      [pending.id]);
    assert.equal(note.title, "New upload");

    // A confirmation whose answer was lost can be sent again.
    const again = await register(who, { action: "confirm", uploadToken: token, uploadId: pending.id, ...details });
    assert.equal(again.status, 200);
    assert.deepEqual(again.body.upload, record);
    // A confirmed upload is not discarded.
    const discard = await register(who, { action: "discard", uploadToken: token, uploadId: pending.id });
    assert.equal(discard.status, 400);
    assert.equal((await server.query("select 1 from public.upload_log where id = $1", [pending.id])).length, 1);
  });

  test("confirm is answered until a minute after the window, then refused", async () => {
    const who = await signedInPerson();
    for (const [endedAgo, status] of [["30 seconds", 200], ["90 seconds", 400]] as const) {
      const token = await uploadToken(who);
      const [{ at }] = await server.query<{ at: string }>("select (now() - $1::interval)::text as at", [endedAgo]);
      const pending = await checkedUpload(who, token, { windowEndsAt: at });
      const answer = await register(who, { action: "confirm", uploadToken: token, uploadId: pending.id, ...details });
      assert.equal(answer.status, status, endedAgo);
      if (status === 400) {
        assert.equal(answer.body.error.message, "The time for this upload has run out. Please upload the file again.");
        assert.equal((await server.query("select 1 from public.upload_log where id = $1", [pending.id])).length, 0);
      }
    }
  });

  test("reason and description outside their rules are refused", async () => {
    const who = await signedInPerson();
    const token = await uploadToken(who);
    const pending = await checkedUpload(who, token);
    const cases: [string, Record<string, unknown>][] = [
      ["a short reason", { reason: " QA  " }],
      ["a reason of 151 characters", { reason: "r".repeat(151) }],
      ["a reason on two lines", { reason: "Deviation\nreport" }],
      ["an empty description", { description: " \r\n " }],
      ["a description of three lines", { description: "one\ntwo\nthree" }],
      ["a description with a tab", { description: "one\ttwo" }],
      ["a description of 201 characters", { description: "d".repeat(201) }],
    ];
    for (const [what, fields] of cases) {
      const answer = await register(who, { action: "confirm", uploadToken: token, uploadId: pending.id, ...details, ...fields });
      assert.equal(answer.status, 400, what);
      assert.equal(answer.body.error.code, "BAD_REQUEST", what);
    }
  });

  test("another person's upload, or another token, is refused; the upload stays", async () => {
    const owner = await signedInPerson();
    const stranger = await signedInPerson();
    const token = await uploadToken(owner);
    const pending = await checkedUpload(owner, token);
    const strangersToken = await uploadToken(stranger);
    const ownersOtherToken = await uploadToken(owner);
    for (const action of ["verify", "confirm", "discard"]) {
      for (const [caller, callerToken] of [[stranger, strangersToken], [owner, ownersOtherToken]] as const) {
        const answer = await register(caller, {
          action, uploadToken: callerToken, uploadId: pending.id, ...(action === "confirm" ? details : {}) });
        assert.equal(answer.status, 403, `${action} by ${caller.username}`);
        assert.equal(answer.body.error.code, "FORBIDDEN");
      }
    }
    assert.equal((await server.query("select 1 from private.pending_uploads where id = $1", [pending.id])).length, 1);
    const confirmed = await register(owner, { action: "confirm", uploadToken: token, uploadId: pending.id, ...details });
    assert.equal(confirmed.status, 200);
    const strangersDiscard = await register(stranger, { action: "discard", uploadToken: strangersToken, uploadId: pending.id });
    assert.equal(strangersDiscard.status, 403);
  });
});

// ---- Uploads through the platform's storage ------------------------------------------------------

const PIECE_BYTES = 6 * 1024 * 1024;

interface Prepared {
  token: string;
  uploadId: string;
  path: string;
  signedUploadUrl: string;
  signedUploadToken: string;
}

/** Level-2 password and prepare for `declared` (the bytes the PC read), as the interface does. */
async function prepared(who: SignedIn, declared: Buffer, fields: Record<string, unknown> = {}): Promise<Prepared> {
  const token = await uploadToken(who);
  const answer = await register(who, prepareBody(token, { sizeBytes: declared.length, sha256: sha256(declared), ...fields }));
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return { token, ...answer.body };
}

/** supabase-js as the interface holds it, signed in as `who`. */
const clientOf = (who: SignedIn) =>
  createClient(server.url, server.platform.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    global: { headers: { authorization: `Bearer ${who.token}` } },
    // Node 20 has no WebSocket of its own: the realtime client gets ws's.
    realtime: { transport: WebSocket as never },
  });

/** The single request for files up to 6 MiB: storage's upload to the signed URL. */
async function sendSingle(who: SignedIn, upload: Prepared, bytes: Buffer, mime = MIME.pdf) {
  const { error } = await clientOf(who).storage.from("uploads").uploadToSignedUrl(upload.path, upload.signedUploadToken,
    new Blob([bytes], { type: mime }), { contentType: mime });
  assert.equal(error, null, String(error));
}

/** The resumable upload (tus 1.0.0) for larger files, in pieces of 6 MiB. */
async function sendResumable(upload: Prepared, bytes: Buffer, mime = MIME.pdf) {
  const b64 = (text: string) => Buffer.from(text).toString("base64");
  const headers = { "tus-resumable": "1.0.0", "x-signature": upload.signedUploadToken, apikey: server.platform.publishableKey };
  const create = await fetch(`${server.url}/storage/v1/upload/resumable/sign`, {
    method: "POST",
    headers: {
      ...headers,
      "upload-length": String(bytes.length),
      "upload-metadata": [`bucketName ${b64("uploads")}`, `objectName ${b64(upload.path)}`, `contentType ${b64(mime)}`,
        `cacheControl ${b64("3600")}`].join(","),
    },
  });
  assert.equal(create.status, 201, await create.text());
  const id = new URL(create.headers.get("location")!, server.url).pathname.split("/").pop();
  const url = `${server.url}/storage/v1/upload/resumable/sign/${id}`;
  for (let offset = 0; offset < bytes.length;) {
    const piece = bytes.subarray(offset, Math.min(offset + PIECE_BYTES, bytes.length));
    const patch = await fetch(url, {
      method: "PATCH",
      headers: { ...headers, "upload-offset": String(offset), "content-type": "application/offset+octet-stream" },
      body: piece,
    });
    assert.equal(patch.status, 204, await patch.text());
    offset = Number(patch.headers.get("upload-offset"));
  }
}

/** Whether the uploads bucket holds an object at `path` (asked with the secret key). */
async function stored(path: string): Promise<boolean> {
  const key = server.platform.secretKey;
  const response = await fetch(`${server.url}/storage/v1/object/info/uploads/${path}`, {
    headers: { apikey: key, authorization: `Bearer ${key}` },
  });
  await response.arrayBuffer();
  return response.status === 200;
}

const pendingRows = (id: string) => server.query("select * from private.pending_uploads where id = $1", [id]);
const queuedRemovals = () => server.query("select path from private.file_removals where bucket = 'uploads'");

/** Bytes that differ from upload to upload, as documents do. */
function documentBytes(size: number): Buffer {
  const bytes = randomBytes(size);
  bytes.write("%PDF-1.7\n", 0, "latin1");
  return bytes;
}

describe("register-upload through storage", () => {
  test("a document goes from prepare through storage into upload_log; its token prepares once", async () => {
    const who = await signedInPerson();
    const bytes = documentBytes(300_000);
    const upload = await prepared(who, bytes, { fileName: "Prüfbericht Q3 (final).pdf" });
    assert.match(upload.uploadId, /^[0-9a-f-]{36}$/);
    assert.equal(upload.path, `${who.id}/${upload.uploadId}/Prufbericht_Q3_final.pdf`);
    assert.match(upload.signedUploadUrl, /^https?:\/\/.+token=/);
    assert.ok(upload.signedUploadToken.length >= 1 && upload.signedUploadToken.length <= 4096);
    const [pending] = await pendingRows(upload.uploadId);
    assert.equal(pending.file_name, "Prüfbericht Q3 (final).pdf");
    const windowSeconds = (pending.window_ends_at.getTime() - pending.prepared_at.getTime()) / 1000;
    assert.ok(Math.abs(windowSeconds - (300 + (300_000 * 6) / 1048576)) < 0.01, `window of ${windowSeconds} s`);

    const again = await register(who, prepareBody(upload.token, { sizeBytes: bytes.length, sha256: sha256(bytes) }));
    assert.equal(again.status, 403, "the token prepared once");
    assert.equal(again.body.error.code, "FORBIDDEN");

    await sendSingle(who, upload, bytes);
    const confirmed = await register(who, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
    assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
    assert.equal(confirmed.body.upload.sha256, sha256(bytes));
    assert.equal(confirmed.body.upload.fileName, "Prüfbericht Q3 (final).pdf");
    const [row] = await server.query("select storage_path, size_bytes::int from public.upload_log where id = $1",
      [upload.uploadId]);
    assert.deepEqual(row, { storage_path: upload.path, size_bytes: bytes.length });
    assert.ok(await stored(upload.path), "the file stays with its record");

    // An Administrator opens it from Activity & Audit and reads the very bytes that were checked.
    const administrator = await signedInPerson({ role: "admin" });
    const opened = await clientOf(administrator).rpc("log_upload_opened", { p_upload_id: upload.uploadId });
    assert.equal(opened.error, null);
    assert.equal(opened.data.storagePath, upload.path);
    const file = await clientOf(administrator).storage.from("uploads").download(opened.data.storagePath);
    assert.equal(file.error, null);
    assert.equal(sha256(Buffer.from(await file.data!.arrayBuffer())), opened.data.sha256);
  });

  test("a damaged upload is refused, its file removed and its upload dropped", async () => {
    const who = await signedInPerson();
    const cases: [string, "verify" | "confirm", (b: Buffer) => Buffer][] = [
      ["one byte changed", "confirm", (b) => { const c = Buffer.from(b); c[1234] ^= 0x01; return c; }],
      ["one byte changed, found by verify", "verify", (b) => { const c = Buffer.from(b); c[c.length - 1] ^= 0x80; return c; }],
      ["one byte more", "confirm", (b) => Buffer.concat([b, Buffer.from([0])])],
      ["one byte less", "verify", (b) => b.subarray(0, b.length - 1)],
    ];
    for (const [what, action, damage] of cases) {
      const bytes = documentBytes(50_000);
      const upload = await prepared(who, bytes);
      await sendSingle(who, upload, damage(bytes));
      const answer = await register(who, {
        action, uploadToken: upload.token, uploadId: upload.uploadId, ...(action === "confirm" ? details : {}) });
      assert.equal(answer.status, 400, what);
      assert.deepEqual(answer.body.error, { code: "BAD_REQUEST", message: "The upload was damaged. Please try again." }, what);
      assert.equal(await stored(upload.path), false, `${what}: the file is removed`);
      assert.equal((await pendingRows(upload.uploadId)).length, 0, what);
      assert.deepEqual(await queuedRemovals(), [], what);
      assert.equal((await server.query("select 1 from public.upload_log where id = $1", [upload.uploadId])).length, 0);
      const later = await register(who, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
      assert.equal(later.status, 403, what);
    }
  });

  test("a large upload is checked in steps with its progress, then confirmed", async () => {
    await server.query("update private.tenant_settings set upload_max_mb = 100");
    const who = await signedInPerson();
    const bytes = documentBytes(70 * 1024 * 1024);
    const upload = await prepared(who, bytes);
    await sendResumable(upload, bytes);
    const verify = () => register(who, { action: "verify", uploadToken: upload.token, uploadId: upload.uploadId });

    const first = await verify();
    assert.equal(first.status, 200, JSON.stringify(first.body));
    assert.deepEqual(first.body, {
      ok: true, uploadId: upload.uploadId, checkedBytes: 64 * 1024 * 1024, totalBytes: bytes.length, done: false });
    const second = await verify();
    assert.deepEqual(second.body, {
      ok: true, uploadId: upload.uploadId, checkedBytes: bytes.length, totalBytes: bytes.length, done: true });
    assert.deepEqual((await verify()).body, second.body, "a checked upload is not read again");

    const confirmed = await register(who, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
    assert.equal(confirmed.status, 200, JSON.stringify(confirmed.body));
    assert.equal(confirmed.body.upload.sizeBytes, bytes.length);
    assert.equal(confirmed.body.upload.sha256, sha256(bytes));
  });

  test("confirm before a large file is checked takes one step and asks to wait", async () => {
    await server.query("update private.tenant_settings set upload_max_mb = 100");
    const who = await signedInPerson();
    const bytes = documentBytes(64 * 1024 * 1024 + 4096);
    const upload = await prepared(who, bytes);
    await sendResumable(upload, bytes);
    const early = await register(who, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
    assert.equal(early.status, 400);
    assert.equal(early.body.error.message, "Your company server is still checking the file. Please try again.");
    const [pending] = await pendingRows(upload.uploadId);
    assert.equal(Number(pending.checked_bytes), 64 * 1024 * 1024);
    const done = await register(who, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
    assert.equal(done.status, 200, JSON.stringify(done.body));
  });

  test("confirm of a file that never reached storage is refused", async () => {
    const who = await signedInPerson();
    const upload = await prepared(who, documentBytes(1000));
    const answer = await register(who, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
    assert.equal(answer.status, 400);
    assert.equal(answer.body.error.message, "The file has not reached your company server. Please send it again.");
    assert.equal((await pendingRows(upload.uploadId)).length, 1, "the interface discards it");
  });

  test("discard removes the file and the upload, only for its owner, and can be sent again", async () => {
    const owner = await signedInPerson();
    const stranger = await signedInPerson();
    const bytes = documentBytes(20_000);
    const upload = await prepared(owner, bytes);
    await sendSingle(owner, upload, bytes);

    const refused = await register(stranger, { action: "discard", uploadToken: await uploadToken(stranger), uploadId: upload.uploadId });
    assert.equal(refused.status, 403);
    assert.ok(await stored(upload.path), "another person's discard removes nothing");

    for (let round = 0; round < 2; round++) {
      const answer = await register(owner, { action: "discard", uploadToken: upload.token, uploadId: upload.uploadId });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      assert.deepEqual(answer.body, { ok: true, uploadId: upload.uploadId });
    }
    assert.equal(await stored(upload.path), false);
    assert.equal((await pendingRows(upload.uploadId)).length, 0);
    assert.deepEqual(await queuedRemovals(), []);
    const confirm = await register(owner, { action: "confirm", uploadToken: upload.token, uploadId: upload.uploadId, ...details });
    assert.equal(confirm.status, 403);
  });

  test("files of uploads whose window ran out are removed by later calls", async () => {
    const who = await signedInPerson();
    const bytes = documentBytes(10_000);
    const abandoned = await prepared(who, bytes);
    await sendSingle(who, abandoned, bytes);
    await server.query("update private.pending_uploads set window_ends_at = now() - interval '11 minutes' where id = $1",
      [abandoned.uploadId]);
    await server.query("select private.clean_up_expired()");
    assert.deepEqual(await queuedRemovals(), [{ path: abandoned.path }]);
    assert.ok(await stored(abandoned.path));

    // A discard removes its own file at once; queued files wait a minute before another call takes them.
    await prepared(who, documentBytes(100));
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(await queuedRemovals(), [{ path: abandoned.path }], "queued a moment ago: not taken yet");
    await server.query("update private.file_removals set queued_at = now() - interval '2 minutes'");
    await prepared(who, documentBytes(100));
    for (let round = 0; round < 50 && (await queuedRemovals()).length > 0; round++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(await queuedRemovals(), []);
    assert.equal(await stored(abandoned.path), false);
  });
});
