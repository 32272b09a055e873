// Row rules through the Data API with real tokens, as the interface reads
// tables: each user reads own rows, Administrators the company's records,
// the anonymous role only what branding needs, and nobody writes a table.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import { CompanyServer, createPerson, registeredPc, signIn, startCompanyServer } from "../support/company_server.ts";

let server: CompanyServer;
let user: { id: string; db: SupabaseClient; token: string };
let other: { id: string; db: SupabaseClient };
let admin: { id: string; db: SupabaseClient };
let anon: SupabaseClient;

function client(accessToken?: string) {
  return createClient(server.url, server.platform.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    global: accessToken ? { headers: { authorization: `Bearer ${accessToken}` } } : {},
    realtime: { transport: WebSocket as never },
  });
}

async function signedIn(role: "user" | "admin") {
  const pc = await registeredPc(server);
  const person = await createPerson(server, { role });
  if (role === "admin") await server.query("update public.devices set admin_login_allowed = true where id = $1", [pc.deviceId]);
  const { session } = await signIn(server, pc, person);
  return { id: person.id, db: client(session.access_token), token: session.access_token };
}

async function addRecords(userId: string, n: number) {
  await server.query(
    `insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision)
     select $1, 'user', 'QQV', 'Question ' || g, 'allowed' from generate_series(1, $2) g`,
    [userId, n],
  );
  await server.query(
    `insert into public.upload_log (id, user_id, domain_id, file_name, mime_type, size_bytes, sha256, storage_path, reason, description)
     values (gen_random_uuid(), $1::uuid, 'QQV', 'batch.pdf', 'application/pdf', 10, repeat('a', 64), $1::text || '/batch.pdf',
             'Batch review', 'Batch record')`,
    [userId],
  );
}

before(async () => {
  server = await startCompanyServer();
  user = await signedIn("user");
  other = await signedIn("user");
  admin = await signedIn("admin");
  anon = client();
  await addRecords(user.id, 3);
  await addRecords(other.id, 2);
  await server.query("select private.raise_notification('upload', 'New upload', 'A file arrived.')");
});
after(async () => {
  await server?.close();
});

const ids = (rows: { user_id?: string; id?: string }[] | null) => [...new Set((rows ?? []).map((r) => r.user_id ?? r.id))].sort();

describe("reading", () => {
  test("a user reads own rows only", async () => {
    const prompts = await user.db.from("prompt_log").select("user_id");
    assert.deepEqual(ids(prompts.data), [user.id]);
    assert.equal(prompts.data!.length, 3);
    const uploads = await user.db.from("upload_log").select("user_id");
    assert.deepEqual(ids(uploads.data), [user.id]);
    const profiles = await user.db.from("profiles").select("id");
    assert.deepEqual(ids(profiles.data), [user.id]);
    for (const table of ["login_events", "devices", "notifications", "admin_actions", "export_log"]) {
      const { data, error } = await user.db.from(table).select("*");
      assert.ok(error !== null || data!.length === 0, `${table} shows a user nothing`);
    }
  });

  test("an Administrator reads the company's records", async () => {
    const prompts = await admin.db.from("prompt_log").select("user_id");
    assert.deepEqual(ids(prompts.data), [user.id, other.id].sort());
    const { count } = await admin.db.from("login_events").select("*", { count: "exact", head: true });
    assert.ok((count ?? 0) >= 3, "every sign-in is there");
    const devices = await admin.db.from("devices").select("device_id");
    assert.equal(devices.data!.length, 3);
    const notifications = await admin.db.from("notifications").select("type");
    assert.deepEqual(notifications.data, [{ type: "upload" }]);
  });

  test("the anonymous role reads branding and nothing else", async () => {
    const branding = await anon.from("branding").select("company_name, app_display_name");
    assert.equal(branding.data?.length, 1);
    for (const table of ["profiles", "prompt_log", "upload_log", "login_events", "devices", "tenant_settings", "notices", "domains"]) {
      const { data, error } = await anon.from(table).select("*");
      assert.ok(error !== null || data!.length === 0, `${table} shows the anonymous role nothing`);
    }
  });

  test("a session that ended reads nothing, though its token has not expired", async () => {
    const ending = await signedIn("user");
    await addRecords(ending.id, 1);
    assert.equal((await ending.db.from("prompt_log").select("id")).data!.length, 1);
    assert.equal((await ending.db.rpc("log_session_end", { p_event: "logout" })).error, null);
    const after = await ending.db.from("prompt_log").select("id");
    assert.ok(after.error !== null || after.data!.length === 0);
  });
});

describe("writing", () => {
  const writes: [string, (db: SupabaseClient, self: string) => PromiseLike<{ error: unknown }>][] = [
    ["insert a question", (db, self) => db.from("prompt_log").insert({ user_id: self, role: "user", prompt_text: "x", decision: "allowed" })],
    ["raise own role", (db, self) => db.from("profiles").update({ role: "admin" }).eq("id", self)],
    ["delete sign-in records", (db) => db.from("login_events").delete().neq("event", "none")],
    ["approve a PC for Administrators", (db) => db.from("devices").update({ admin_login_allowed: true }).neq("id", "")],
    ["change the security settings", (db) => db.from("tenant_settings").update({ lockout_threshold: 20 }).neq("lockout_threshold", 0)],
    ["change the branding", (db) => db.from("branding").update({ company_name: "Other" }).neq("company_name", "")],
  ];
  for (const [what, write] of writes) {
    test(`nobody may ${what}`, async () => {
      const before = await server.query("select (select count(*) from public.prompt_log) as prompts, (select count(*) from public.login_events) as logins, (select string_agg(role, ',' order by id) from public.profiles) as roles, (select company_name from public.branding) as company, (select lockout_threshold from private.tenant_settings) as lockout, (select count(*) filter (where admin_login_allowed) from public.devices) as approved");
      for (const [who, db, self] of [["user", user.db, user.id], ["Administrator", admin.db, admin.id], ["anonymous", anon, user.id]] as const) {
        const { error } = await write(db, self);
        assert.notEqual(error, null, `${who} was refused`);
      }
      assert.deepEqual(await server.query("select (select count(*) from public.prompt_log) as prompts, (select count(*) from public.login_events) as logins, (select string_agg(role, ',' order by id) from public.profiles) as roles, (select company_name from public.branding) as company, (select lockout_threshold from private.tenant_settings) as lockout, (select count(*) filter (where admin_login_allowed) from public.devices) as approved"), before, "nothing changed");
    });
  }

  test("the server's private functions cannot be called through the Data API", async () => {
    for (const db of [user.db, admin.db, anon]) {
      const { error } = await db.rpc("connection_secret_text");
      assert.notEqual(error, null);
    }
    const { error } = await admin.db.schema("private").rpc("connection_secret_text");
    assert.notEqual(error, null);
  });
});
