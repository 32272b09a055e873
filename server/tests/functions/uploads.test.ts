// verify-level2 and register-upload on the platform stand-in, called as the
// interface calls them: the Level-2 password and its lockout, upload tokens,
// the checks of a prepared upload, confirmation and discarding, and the
// records each leaves.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, beforeEach, describe, test } from "node:test";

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
  server = await startCompanyServer();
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

async function signedInPerson(options: { level2Password?: string | null } = {}): Promise<SignedIn> {
  const pc = await registeredPc(server);
  const person = await createPerson(server, { level2Password: options.level2Password });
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
      const [{ at }] = await server.query<{ at: string }>(`select (now() - interval '${endedAgo}')::text as at`);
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
