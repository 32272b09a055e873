// admin-settings on the platform stand-in for notifications, notices,
// branding and versions: which events notify (each type raised once by its
// event, never while its rule is off, locked types always), notices on Home,
// the logo's signed upload and the server's own check of the stored bytes,
// applying and going back with the broadcast on tenant:branding, and the
// approved application version.

import assert from "node:assert/strict";
import { deflateSync } from "node:zlib";
import { after, before, describe, test } from "node:test";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import { Inbox, subscribed, type Broadcast } from "../../../tests/platform/tests/realtime_support.ts";
import { adminActions, signedIn, type SignedIn } from "../support/admin.ts";
import {
  createPerson,
  registeredPc,
  signInRequest,
  startCompanyServer,
  type CompanyServer,
} from "../support/company_server.ts";
import { putObject } from "../support/records.ts";

let server: CompanyServer;
let admin: SignedIn;
const clients: SupabaseClient[] = [];
const UNKNOWN = "00000000-0000-4000-8000-000000000000";
const LOGO_ERROR = "The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.";

before(async () => {
  server = await startCompanyServer();
  admin = await signedIn(server, "admin");
});
after(async () => {
  for (const client of clients) await client.removeAllChannels();
  await server?.close();
});

const settings = (body: Record<string, unknown>, who: SignedIn = admin) => who.call("admin-settings", body);

async function ok(body: Record<string, unknown>, who: SignedIn = admin) {
  const answer = await settings(body, who);
  assert.equal(answer.status, 200, `${body.action}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

async function refused(body: Record<string, unknown>, code: string, message?: string) {
  const answer = await settings(body);
  assert.equal(answer.body?.error?.code, code, `${JSON.stringify(body).slice(0, 200)} → ${JSON.stringify(answer.body)}`);
  if (message !== undefined) assert.equal(answer.body.error.message, message, JSON.stringify(body).slice(0, 200));
}

/** What the actions of this file change, as one comparable value. */
async function stateSnapshot() {
  const [row] = await server.query(`
    select (select to_jsonb(b) from public.branding b) as branding,
           (select jsonb_agg(to_jsonb(r) order by r.type) from public.notification_rules r) as rules,
           (select jsonb_agg(to_jsonb(n) order by n.id) from public.notices n) as notices,
           (select approved_version from private.tenant_settings) as approved_version,
           (select count(*) from public.notifications) as notifications,
           (select count(*) from public.admin_actions) as admin_actions`);
  return row;
}

/** supabase-js as the interface holds it, signed in as `who`. */
function clientOf(who: SignedIn): SupabaseClient {
  const client = createClient(server.url, server.platform.publishableKey, {
    accessToken: async () => who.token,
    realtime: { transport: WebSocket as never },
  });
  clients.push(client);
  return client;
}

// ---- PNG files -----------------------------------------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes: Buffer): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}
const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

/** A grey PNG of width × height; `shape` breaks it on purpose. */
function png(width: number, height: number, shape: "ok" | "text_first" | "trailing" | "no_end" = "ok"): Buffer {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth; colour type 0 (grey), no interlace
  const rows = Buffer.alloc(height * (width + 1));
  const parts = [chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows))];
  if (shape === "text_first") parts.unshift(chunk("tEXt", Buffer.from("Comment\0made first")));
  if (shape !== "no_end") parts.push(chunk("IEND", Buffer.alloc(0)));
  if (shape === "trailing") parts.push(Buffer.from("trailing bytes"));
  return Buffer.concat([SIGNATURE, ...parts]);
}

// ---- Notification rules and the events that raise them ---------------------------------------

describe("which events notify", () => {
  test("rules: unknown types, locked types, and changes recorded once", async () => {
    const before = await stateSnapshot();
    await refused({ action: "setNotificationRule", type: "weather", enabled: true }, "NOT_FOUND",
      "This notification type was not found.");
    for (const type of ["upload", "level2_used", "break_glass"]) {
      await refused({ action: "setNotificationRule", type, enabled: false }, "BAD_REQUEST", "This notification is always on.");
    }
    for (const body of [
      { action: "setNotificationRule", type: "Deletion", enabled: false },
      { action: "setNotificationRule", type: "deletion", enabled: "no" },
      { action: "setNotificationRule", type: "deletion" },
      { action: "setNotificationRule", type: "deletion", enabled: false, reason: "Too many" },
    ]) {
      await refused(body, "BAD_REQUEST");
    }
    assert.deepEqual(await stateSnapshot(), before);

    await ok({ action: "setNotificationRule", type: "upload", enabled: true });
    await ok({ action: "setNotificationRule", type: "deletion", enabled: false });
    await ok({ action: "setNotificationRule", type: "deletion", enabled: false });
    const [rule] = await server.query("select enabled from public.notification_rules where type = 'deletion'");
    assert.equal(rule.enabled, false);
    const actions = await adminActions(server, "settings.notification_rule");
    assert.deepEqual(actions.map((a) => [a.target_id, a.details]), [
      ["deletion", { before: { enabled: true }, after: { enabled: false } }],
    ]);
    await ok({ action: "setNotificationRule", type: "deletion", enabled: true });
  });

  test("each type is raised once by its event, and not while its rule is off", async () => {
    const user = await signedIn(server, "user");
    const backup = await createPerson(server, { role: "backup_admin" });
    let version = 0;
    const wrongSignIns = async () => {
      const person = await createPerson(server, { role: "user" });
      const pc = await registeredPc(server);
      for (let i = 0; i < 5; i++) {
        await server.call("device-login", { body: signInRequest(pc, person.username, "Wrong password 0") });
      }
    };
    const wrongLevel2 = async () => {
      const who = await signedIn(server, "user");
      for (let i = 0; i < 5; i++) await server.call("verify-level2", { bearer: who.token, body: { password: "Wrong level 2" } });
    };
    const events: [string, boolean, () => Promise<unknown>][] = [
      ["deletion", false, async () => {
        const [row] = await server.query<{ id: string }>(
          `insert into public.export_log (user_id, export_type, file_name, sha256) values ($1, 'pdf', 'a.pdf', repeat('d', 64))
           returning id`, [user.person.id]);
        const answer = await admin.call("admin-delete", { action: "delete", table: "export_log", filter: { ids: [row.id] },
          reason: "Data request", password: admin.person.password });
        assert.equal(answer.body.deleted, 1, JSON.stringify(answer.body));
      }],
      ["new_version", false, () => ok({ action: "approveVersion", version: `2.0.${++version}` })],
      ["admin_password_reset", false, () => admin.call("admin-users",
        { action: "setPassword", userId: backup.id, password: `New password ${++version}x`, reason: "Forgotten" })],
      ["account_locked", false, wrongSignIns],
      ["level2_locked", false, wrongLevel2],
      ["level2_used", true, () => server.call("verify-level2", { bearer: user.token, body: { password: user.person.level2Password } })],
    ];
    const count = async (type: string) =>
      (await server.query<{ n: number }>("select count(*)::int as n from public.notifications where type = $1", [type]))[0].n;
    for (const [type, locked, event] of events) {
      if (!locked) {
        await ok({ action: "setNotificationRule", type, enabled: false });
        const off = await count(type);
        await event();
        assert.equal(await count(type), off, `${type} is not raised while its rule is off`);
        await ok({ action: "setNotificationRule", type, enabled: true });
      }
      const on = await count(type);
      await event();
      assert.equal(await count(type), on + 1, `${type} is raised once by its event`);
    }
  });
});

// ---- Notices ----------------------------------------------------------------------------------

describe("notices on Home", () => {
  const future = () => new Date(Date.now() + 86_400_000).toISOString();

  test("a notice is published as kept and ended once", async () => {
    const expiresAt = new Date(Date.now() + 3 * 86_400_000).toISOString().replace("Z", "+00:00");
    const cases: [Record<string, unknown>, { title: string; body: string; domain_id: string | null; expires: boolean }][] = [
      [{ title: "  Plant shutdown  ", body: "\r\n  Line one\r\nLine two\rLine three\n\n", domainId: "QQV", expiresAt },
        { title: "Plant shutdown", body: "Line one\nLine two\nLine three", domain_id: "QQV", expires: true }],
      [{ title: "Audit week", body: "Keep records ready.", domainId: null, expiresAt: null },
        { title: "Audit week", body: "Keep records ready.", domain_id: null, expires: false }],
      [{ title: "T".repeat(120), body: "B".repeat(2_000) },
        { title: "T".repeat(120), body: "B".repeat(2_000), domain_id: null, expires: false }],
    ];
    for (const [fields, kept] of cases) {
      const { noticeId } = await ok({ action: "addNotice", ...fields });
      const [row] = await server.query("select title, body, domain_id, expires_at, created_by from public.notices where id = $1",
        [noticeId]);
      assert.deepEqual({ title: row.title, body: row.body, domain_id: row.domain_id, expires: row.expires_at !== null },
        kept);
      assert.equal(row.created_by, admin.person.id);
      if (fields.expiresAt) assert.equal(row.expires_at.getTime(), Date.parse(fields.expiresAt as string));
    }
    const { noticeId } = await ok({ action: "addNotice", title: "Ends soon", body: "Soon", expiresAt: future() });
    await ok({ action: "endNotice", noticeId, reason: "Published by mistake" });
    const [ended] = await server.query("select expires_at <= now() as ended from public.notices where id = $1", [noticeId]);
    assert.equal(ended.ended, true);
    const [action] = (await adminActions(server, "settings.notice_end")).filter((a) => a.target_id === noticeId);
    assert.equal(action.reason, "Published by mistake");
    await refused({ action: "endNotice", noticeId }, "NOT_FOUND", "This notice was not found.");
  });

  test("notices outside their rules are refused and change nothing", async () => {
    const before = await stateSnapshot();
    const notice = { action: "addNotice", title: "Audit week", body: "Keep records ready.", domainId: null, expiresAt: future() };
    const cases: [Record<string, unknown>, string, string?][] = [
      [{ ...notice, title: "   " }, "BAD_REQUEST", "Please give a title on one line (up to 120 characters)."],
      [{ ...notice, title: "T".repeat(121) }, "BAD_REQUEST", "Please give a title on one line (up to 120 characters)."],
      [{ ...notice, title: "Two\nlines" }, "BAD_REQUEST", "Please give a title on one line (up to 120 characters)."],
      [{ ...notice, body: " \r\n\t " }, "BAD_REQUEST", "Please write the notice (up to 2,000 characters)."],
      [{ ...notice, body: "B".repeat(2_001) }, "BAD_REQUEST", "Please write the notice (up to 2,000 characters)."],
      [{ ...notice, body: "Bell\u0007" }, "BAD_REQUEST", "Please write the notice (up to 2,000 characters)."],
      [{ ...notice, expiresAt: new Date(Date.now() - 60_000).toISOString() }, "BAD_REQUEST",
        "The end of the notice must be in the future."],
      [{ ...notice, expiresAt: "2099-01-01" }, "BAD_REQUEST"],
      [{ ...notice, domainId: "qqv" }, "BAD_REQUEST"],
      [{ ...notice, domainId: "NOPE" }, "NOT_FOUND", "This domain was not found."],
      [{ ...notice, colour: "red" }, "BAD_REQUEST"],
      [{ action: "endNotice", noticeId: UNKNOWN }, "NOT_FOUND", "This notice was not found."],
      [{ action: "endNotice", noticeId: UNKNOWN, reason: "no" }, "BAD_REQUEST"],
    ];
    for (const [body, code, message] of cases) await refused(body, code, message);
    assert.deepEqual(await stateSnapshot(), before);
  });
});

// ---- Branding ---------------------------------------------------------------------------------

describe("branding", () => {
  async function prepared() {
    const answer = await ok({ action: "prepareLogoUpload" });
    assert.equal(answer.path, `logo-v${answer.logoVersion}.png`);
    assert.ok(answer.signedUploadUrl.includes(`/branding/${answer.path}`), answer.signedUploadUrl);
    assert.ok(typeof answer.signedUploadToken === "string" && answer.signedUploadToken.length > 0);
    return answer as { logoVersion: number; path: string; signedUploadUrl: string; signedUploadToken: string };
  }

  async function listening() {
    const user = await signedIn(server, "user");
    const db = clientOf(user);
    await db.realtime.setAuth();
    const heard = new Inbox<Broadcast>();
    const channel = db.channel("tenant:branding", { config: { private: true } });
    channel.on("broadcast", { event: "*" }, (m) => heard.take(m as never));
    const { status, error } = await subscribed(channel);
    assert.equal(status, "SUBSCRIBED", error?.message);
    return heard;
  }

  const branding = async () => (await server.query(
    "select company_name, app_display_name, logo_version, previous from public.branding"))[0];

  test("with no change before, there is nothing to go back to", async () => {
    await refused({ action: "revertBranding", reason: "Back please" }, "BAD_REQUEST", "There is no earlier branding to go back to.");
  });

  test("a logo uploaded through the signed token is applied, broadcast, and the branding before it comes back", async () => {
    const heard = await listening();
    const first = await prepared();
    const second = await prepared();
    assert.equal(second.logoVersion, first.logoVersion + 1, "each preparation takes its own version");

    const { error } = await clientOf(admin).storage.from("branding")
      .uploadToSignedUrl(first.path, first.signedUploadToken, new Blob([png(512, 640)], { type: "image/png" }),
        { contentType: "image/png", upsert: false });
    assert.equal(error, null, String(error));
    const applied = await ok({ action: "applyBranding", appDisplayName: "Acme Assist", companyName: "  Acme Pharma  ",
      logoVersion: first.logoVersion });
    assert.deepEqual(applied, { ok: true, logoVersion: first.logoVersion, appDisplayName: "Acme Assist" });
    assert.deepEqual(await branding(), { company_name: "Acme Pharma", app_display_name: "Acme Assist",
      logo_version: first.logoVersion, previous: { companyName: "Brimwell", appDisplayName: "Corvane", logoVersion: 0 } });
    assert.deepEqual((await heard.next()).payload, { logoVersion: first.logoVersion, appDisplayName: "Acme Assist" });
    const shown = await server.call("get-branding", { method: "GET" });
    assert.ok(shown.body.logoUrl.endsWith(`/storage/v1/object/public/branding/${first.path}`), shown.body.logoUrl);
    const [action] = await adminActions(server, "settings.branding");
    assert.deepEqual(action.details.after, { companyName: "Acme Pharma", appDisplayName: "Acme Assist",
      logoVersion: first.logoVersion });

    // Keeping the current logo and changing only the name; the built-in logo is version 0.
    await ok({ action: "applyBranding", appDisplayName: "कोरवेन", companyName: "Acme Pharma", logoVersion: first.logoVersion });
    await ok({ action: "applyBranding", appDisplayName: "कोरवेन", companyName: "Acme Pharma", logoVersion: first.logoVersion });
    assert.equal((await adminActions(server, "settings.branding")).length, 2, "the same branding again changes nothing");

    const back = await ok({ action: "revertBranding", reason: "Name not approved" });
    assert.deepEqual(back, { ok: true, logoVersion: first.logoVersion, appDisplayName: "Acme Assist" });
    const third = await heard.next((m) => heard.items.indexOf(m) === 2);
    assert.deepEqual(third.payload, { logoVersion: first.logoVersion, appDisplayName: "Acme Assist" });
    const again = await ok({ action: "revertBranding", reason: "Name approved after all" });
    assert.equal(again.appDisplayName, "कोरवेन");
    const [revert] = await adminActions(server, "settings.branding_revert");
    assert.equal(revert.reason, "Name not approved");

    await ok({ action: "applyBranding", appDisplayName: "Corvane", companyName: "Brimwell", logoVersion: 0 });
    assert.equal((await branding()).logo_version, 0);
  });

  test("a stored logo that breaks the rule, or none, is refused by the server's own check", async () => {
    const before = await stateSnapshot();
    const cases: [string, Buffer | null][] = [
      ["600 × 400", png(600, 400)],
      ["512 × 511", png(512, 511)],
      ["a JPEG", Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0]), png(512, 512).subarray(4)])],
      ["IHDR not first", png(512, 512, "text_first")],
      ["bytes after IEND", png(512, 512, "trailing")],
      ["no IEND", png(512, 512, "no_end")],
      ["nothing uploaded", null],
    ];
    for (const [name, bytes] of cases) {
      const { logoVersion, path } = await prepared();
      if (bytes) await putObject(server, "branding", path, bytes, "image/png");
      const answer = await settings({ action: "applyBranding", appDisplayName: "Acme Assist", companyName: "Acme", logoVersion });
      assert.equal(answer.body?.error?.code, "BAD_REQUEST", name);
      assert.equal(answer.body.error.message, LOGO_ERROR, name);
    }
    await refused({ action: "applyBranding", appDisplayName: "Acme Assist", companyName: "Acme", logoVersion: 9_999 },
      "BAD_REQUEST", LOGO_ERROR);
    // A logo above 2 MiB does not even enter the bucket.
    const { path } = await prepared();
    const big = Buffer.concat([png(512, 512).subarray(0, -12), chunk("zTXt", Buffer.alloc(2_621_440)), chunk("IEND", Buffer.alloc(0))]);
    await assert.rejects(putObject(server, "branding", path, big, "image/png"));

    const snapshot = (await stateSnapshot()) as Record<string, unknown>;
    assert.deepEqual({ ...snapshot, admin_actions: undefined }, { ...before, admin_actions: undefined },
      "only the preparations were recorded");
  });

  test("names and versions outside their rules change nothing", async () => {
    const before = await stateSnapshot();
    const valid = { action: "applyBranding", appDisplayName: "Acme Assist", companyName: "Acme", logoVersion: 0 };
    const names = ["A", "A".repeat(31), " Acme", "Acme ", "CON", "con.app", "Lpt1 . tools", "..--", "(&)", "Acme@Home",
      "Acme_Assist", "Two\nlines", "Acme\u0007"];
    for (const appDisplayName of names) {
      await refused({ ...valid, appDisplayName }, "BAD_REQUEST", "Use 2–30 letters, digits, spaces or . - & ' ( ).");
    }
    for (const companyName of ["", "   ", "C".repeat(121), "Two\nlines"]) {
      await refused({ ...valid, companyName }, "BAD_REQUEST",
        "Please give the company name on one line (up to 120 characters).");
    }
    for (const logoVersion of [-1, 1.5, "0", null]) await refused({ ...valid, logoVersion }, "BAD_REQUEST");
    await refused({ ...valid, logoUrl: "https://example.com/logo.png" }, "BAD_REQUEST");
    await refused({ action: "prepareLogoUpload", logoVersion: 7 }, "BAD_REQUEST");
    await refused({ action: "revertBranding", reason: "" }, "BAD_REQUEST");
    for (const version of ["v1.2.0", "1.2", "1.2.3-", "1.2.3.4", "123456.0.0", ""]) {
      await refused({ action: "approveVersion", version }, "BAD_REQUEST");
    }
    const user = await signedIn(server, "user");
    for (const body of [valid, { action: "prepareLogoUpload" }, { action: "approveVersion", version: "9.9.9" },
      { action: "addNotice", title: "Hi", body: "There" }, { action: "setNotificationRule", type: "deletion", enabled: false }]) {
      const answer = await settings(body, user);
      assert.equal(answer.body?.error?.code, "FORBIDDEN", JSON.stringify(body));
    }
    assert.deepEqual(await stateSnapshot(), before);
  });
});

// ---- Versions ---------------------------------------------------------------------------------

describe("approved version", () => {
  test("an approved version is what every PC reads, recorded and notified once", async () => {
    const count = async () => (await server.query<{ n: number }>(
      "select count(*)::int as n from public.notifications where type = 'new_version' and ref_id = '3.1.0-rc.1'"))[0].n;
    await ok({ action: "approveVersion", version: "3.1.0-rc.1" });
    await ok({ action: "approveVersion", version: "3.1.0-rc.1" });
    assert.equal(await count(), 1);
    const shown = await server.call("get-branding", { method: "GET" });
    assert.equal(shown.body.approvedVersion, "3.1.0-rc.1");
    const actions = (await adminActions(server, "settings.approve_version")).filter(
      (a) => a.details.after.approved_version === "3.1.0-rc.1");
    assert.equal(actions.length, 1);
    assert.equal(actions[0].device_id, admin.pc.deviceId);
  });
});
