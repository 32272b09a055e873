// Records on the platform stand-in: retention settings, legal holds,
// admin-delete (preview, deletion with the Administrator's password, the
// files of deleted uploads), the nightly clean-up as pg_cron schedules it,
// and the rules of the record tables themselves: no change and no deletion
// from any role outside the deletion path, and no deletion of a held record
// by any path.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";

import { adminActions, settingsSnapshot, signedIn, type SignedIn } from "../support/admin.ts";
import { createPerson, startCompanyServer, type CompanyServer, type Person } from "../support/company_server.ts";
import {
  objectExists,
  present,
  putObject,
  recordsAt,
  sqlStateAs,
  startCronCompanyServer,
  type RecordOwner,
} from "../support/records.ts";

let server: CompanyServer;
let admin: SignedIn;
let alice: Person;
let bob: Person;
const aliceOwns = (): RecordOwner => ({ userId: alice.id, domainId: "QQV" });
const bobOwns = (): RecordOwner => ({ userId: bob.id, domainId: "ENG" });
const DAY_MS = 86_400_000;
const daysAgo = (days: number) => new Date(Date.now() - days * DAY_MS);
const UNKNOWN = "00000000-0000-4000-8000-000000000000";

before(async () => {
  server = await startCompanyServer();
  admin = await signedIn(server, "admin");
  alice = await createPerson(server, { role: "user", domainId: "QQV" });
  bob = await createPerson(server, { role: "user", domainId: "ENG" });
});
after(async () => {
  await server?.close();
});

const call = (fn: string, body: Record<string, unknown>, who: SignedIn = admin) => who.call(fn, body);

async function ok(fn: string, body: Record<string, unknown>) {
  const answer = await call(fn, body);
  assert.equal(answer.status, 200, `${body.action}: ${JSON.stringify(answer.body)}`);
  return answer.body;
}

async function refused(fn: string, body: Record<string, unknown>, code: string, message?: string) {
  const answer = await call(fn, body);
  assert.equal(answer.body?.error?.code, code, `${JSON.stringify(body)} → ${JSON.stringify(answer.body)}`);
  if (message !== undefined) assert.equal(answer.body.error.message, message, JSON.stringify(body));
}

/** Everything a refused records action could have touched. */
async function recordsSnapshot() {
  const [row] = await server.query(`
    select (select jsonb_agg(to_jsonb(h) order by h.id) from public.legal_holds h) as holds,
           (select count(*) from public.deletion_log) as deletions,
           (select count(*) from public.login_events) + (select count(*) from public.prompt_log)
             + (select count(*) from public.upload_log) + (select count(*) from public.usage_daily)
             + (select count(*) from public.export_log) + (select count(*) from public.notifications)
             + (select count(*) from public.answer_store) as records`);
  return { settings: await settingsSnapshot(server), ...row };
}

describe("retention", () => {
  const valid = { action: "setRetention", logRetentionDays: 400, answerRetentionDays: 7, reason: "Records policy" };

  test("the periods are saved and recorded once with the reason", async () => {
    await ok("admin-settings", valid);
    const [settings] = await server.query("select log_retention_days, answer_retention_days from private.tenant_settings");
    assert.deepEqual(settings, { log_retention_days: 400, answer_retention_days: 7 });
    await ok("admin-settings", valid);
    const actions = await adminActions(server, "settings.retention");
    assert.equal(actions.length, 1, "saving the same periods again records nothing");
    assert.equal(actions[0].reason, "Records policy");
    assert.deepEqual(actions[0].details.after, { log_retention_days: 400, answer_retention_days: 7 });
    await ok("admin-settings", { ...valid, logRetentionDays: 30, answerRetentionDays: 0 });
    await ok("admin-settings", { ...valid, logRetentionDays: 36_500, answerRetentionDays: 3_650 });
  });

  test("values outside their rules and callers who are not Administrators change nothing", async () => {
    const user = await signedIn(server, "user");
    const before = await recordsSnapshot();
    const cases: [Record<string, unknown>, string, SignedIn?][] = [
      [{ ...valid, logRetentionDays: 29 }, "BAD_REQUEST"],
      [{ ...valid, logRetentionDays: 36_501 }, "BAD_REQUEST"],
      [{ ...valid, logRetentionDays: 90.5 }, "BAD_REQUEST"],
      [{ ...valid, logRetentionDays: "90" }, "BAD_REQUEST"],
      [{ ...valid, answerRetentionDays: -1 }, "BAD_REQUEST"],
      [{ ...valid, answerRetentionDays: 3_651 }, "BAD_REQUEST"],
      [{ ...valid, answerRetentionDays: null }, "BAD_REQUEST"],
      [{ ...valid, reason: "ok" }, "BAD_REQUEST"],
      [{ ...valid, reason: "two\nlines" }, "BAD_REQUEST"],
      [{ ...valid, extra: 1 }, "BAD_REQUEST"],
      [valid, "FORBIDDEN", user],
    ];
    for (const [body, code, who] of cases) {
      const answer = await call("admin-settings", body, who);
      assert.equal(answer.body?.error?.code, code, JSON.stringify(body));
    }
    assert.deepEqual(await recordsSnapshot(), before);
  });
});

describe("legal holds", () => {
  const add = (filter: unknown, reason = "Litigation 2025-17") => call("admin-settings", { action: "addLegalHold", filter, reason });

  test("a hold is added with its filter, and released once", async () => {
    const filters = [
      {},
      { tables: ["prompt_log", "upload_log"], userId: alice.id, domainId: "QQV",
        after: "2025-01-01T00:00:00+05:30", before: "2025-12-31T23:59:59Z" },
      { tables: ["notifications"], before: "2026-01-01T00:00:00.5+00:00" },
    ];
    for (const filter of filters) {
      const answer = await add(filter);
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      const [hold] = await server.query("select filter, reason, created_by, released_at from public.legal_holds where id = $1",
        [answer.body.holdId]);
      assert.deepEqual(hold, { filter, reason: "Litigation 2025-17", created_by: admin.person.id, released_at: null });
      const [action] = (await adminActions(server, "settings.legal_hold_add")).filter((a) => a.target_id === answer.body.holdId);
      assert.equal(action.reason, "Litigation 2025-17");
      assert.deepEqual(action.details.filter, filter);

      await ok("admin-settings", { action: "releaseLegalHold", holdId: answer.body.holdId, reason: "Case closed" });
      const [released] = await server.query("select release_reason, released_by from public.legal_holds where id = $1",
        [answer.body.holdId]);
      assert.deepEqual(released, { release_reason: "Case closed", released_by: admin.person.id });
      await refused("admin-settings", { action: "releaseLegalHold", holdId: answer.body.holdId, reason: "Case closed" },
        "NOT_FOUND", "This legal hold was not found.");
    }
  });

  test("filters and reasons outside their rules add nothing", async () => {
    const before = await recordsSnapshot();
    const cases: [unknown, string, string, string?][] = [
      [{ tables: [] }, "Litigation", "BAD_REQUEST"],
      [{ tables: ["prompt_log", "prompt_log"] }, "Litigation", "BAD_REQUEST"],
      [{ tables: ["admin_actions"] }, "Litigation", "BAD_REQUEST"],
      [{ userId: "alice" }, "Litigation", "BAD_REQUEST"],
      [{ domainId: "qqv" }, "Litigation", "BAD_REQUEST"],
      [{ after: "2025-01-01" }, "Litigation", "BAD_REQUEST"],
      [{ after: "2025-01-01T00:00:00" }, "Litigation", "BAD_REQUEST"],
      [{ after: "2025-02-01T00:00:00Z", before: "2025-01-01T00:00:00Z" }, "Litigation", "BAD_REQUEST"],
      [{ after: "2025-01-01T00:00:00Z", before: "2025-01-01T05:30:00+05:30" }, "Litigation", "BAD_REQUEST"],
      [{ ids: [UNKNOWN] }, "Litigation", "BAD_REQUEST"],
      [["prompt_log"], "Litigation", "BAD_REQUEST"],
      [{}, "no", "BAD_REQUEST"],
      [{ domainId: "NOPE" }, "Litigation", "NOT_FOUND", "This domain was not found."],
      [{ userId: UNKNOWN }, "Litigation", "NOT_FOUND", "This user was not found."],
    ];
    for (const [filter, reason, code, message] of cases) {
      const answer = await add(filter, reason);
      assert.equal(answer.body?.error?.code, code, JSON.stringify(filter));
      if (message) assert.equal(answer.body.error.message, message);
    }
    await refused("admin-settings", { action: "releaseLegalHold", holdId: UNKNOWN, reason: "Case closed" },
      "NOT_FOUND", "This legal hold was not found.");
    await refused("admin-settings", { action: "releaseLegalHold", holdId: "nope", reason: "Case closed" }, "BAD_REQUEST");
    assert.deepEqual(await recordsSnapshot(), before);
  });
});

describe("admin-delete", () => {
  const deletion = (table: string, filter: unknown, extra: Record<string, unknown> = {}) =>
    ({ action: "delete", table, filter, reason: "Data request 42", password: admin.person.password, ...extra });

  test("preview counts what matches and what holds keep", async () => {
    const old = await recordsAt(server, aliceOwns(), daysAgo(300));
    const oldBob = await recordsAt(server, bobOwns(), daysAgo(300));
    const hold = await add({ tables: ["answer_store"], userId: bob.id });
    const before = new Date(Date.now() - 200 * DAY_MS).toISOString();
    const window = { after: daysAgo(301).toISOString(), before };
    const cases: [string, Record<string, unknown>, number, number][] = [
      ["login_events", { ids: [old.login_events, oldBob.login_events] }, 2, 0],
      ["login_events", { ...window, userId: alice.id }, 1, 0],
      ["prompt_log", { ...window }, 2, 1], // the hold on bob's stored answers keeps his question too
      ["answer_store", { ...window, domainId: "ENG" }, 1, 1],
      ["usage_daily", { ids: [old.usage_daily], userId: bob.id }, 0, 0],
      ["notifications", { ids: [old.notifications, oldBob.notifications] }, 2, 0],
    ];
    for (const [table, filter, matching, held] of cases) {
      const answer = await ok("admin-delete", { action: "preview", table, filter });
      assert.deepEqual({ matching: answer.matching, held: answer.held }, { matching, held }, `${table} ${JSON.stringify(filter)}`);
    }
    await ok("admin-settings", { action: "releaseLegalHold", holdId: hold, reason: "Case closed" });
  });

  async function add(filter: Record<string, unknown>): Promise<string> {
    return (await ok("admin-settings", { action: "addLegalHold", filter, reason: "Litigation 2025-17" })).holdId;
  }

  test("requests outside the rules, a wrong password and non-Administrators delete nothing", async () => {
    const ids = await recordsAt(server, aliceOwns(), daysAgo(100));
    const user = await signedIn(server, "user");
    const otherAdmin = await signedIn(server, "backup_admin");
    const before = await recordsSnapshot();
    const cases: [Record<string, unknown>, string, string?, SignedIn?][] = [
      [deletion("admin_actions", { ids: [ids.login_events] }), "BAD_REQUEST"],
      [deletion("prompt_result", { ids: [ids.prompt_log] }), "BAD_REQUEST"],
      [deletion("login_events", {}), "BAD_REQUEST"],
      [deletion("login_events", null), "BAD_REQUEST"],
      [deletion("login_events", { ids: [] }), "BAD_REQUEST"],
      [deletion("login_events", { ids: Array.from({ length: 1_001 }, () => randomUUID()) }), "BAD_REQUEST"],
      [deletion("login_events", { ids: ["not-a-uuid"] }), "BAD_REQUEST"],
      [deletion("login_events", { before: "yesterday" }), "BAD_REQUEST"],
      [deletion("login_events", { after: "2025-02-01T00:00:00Z", before: "2025-01-01T00:00:00Z" }), "BAD_REQUEST"],
      [deletion("login_events", { userId: alice.id, colour: "red" }), "BAD_REQUEST"],
      [deletion("notifications", { ids: [ids.notifications], userId: alice.id }), "BAD_REQUEST",
        "Notifications can be filtered by date only."],
      [deletion("login_events", { ids: [ids.login_events] }, { reason: "no" }), "BAD_REQUEST"],
      [deletion("login_events", { ids: [ids.login_events] }, { password: "" }), "BAD_REQUEST"],
      [deletion("login_events", { ids: [ids.login_events] }, { password: "x".repeat(257) }), "BAD_REQUEST"],
      [deletion("login_events", { ids: [ids.login_events] }, { password: undefined }), "BAD_REQUEST"],
      [deletion("login_events", { ids: [ids.login_events] }, { password: "Not the password 1" }), "INVALID_CREDENTIALS",
        "Your password is incorrect."],
      // Another Administrator's password is not the caller's.
      [deletion("login_events", { ids: [ids.login_events] }, { password: otherAdmin.person.password }),
        "INVALID_CREDENTIALS", "Your password is incorrect."],
      [deletion("login_events", { ids: [ids.login_events] }, { password: user.person.password }), "FORBIDDEN", undefined, user],
      [{ action: "preview", table: "login_events", filter: { ids: [ids.login_events] } }, "FORBIDDEN", undefined, user],
      [{ action: "wipe", table: "login_events", filter: { ids: [ids.login_events] } }, "BAD_REQUEST"],
    ];
    for (const [body, code, message, who] of cases) {
      const answer = await call("admin-delete", body, who);
      assert.equal(answer.body?.error?.code, code, `${JSON.stringify(body).slice(0, 200)} → ${JSON.stringify(answer.body)}`);
      if (message) assert.equal(answer.body.error.message, message);
    }
    const noBearer = await server.call("admin-delete", { body: deletion("login_events", { ids: [ids.login_events] }) });
    assert.equal(noBearer.body?.error?.code, "BAD_SIGNATURE");
    assert.deepEqual(await recordsSnapshot(), before);
    assert.ok(!server.platform.functionLogs("admin-delete").includes(admin.person.password), "the password is never logged");
  });

  test("a deletion takes the related records along, skips held ones and records itself", async () => {
    const mine = await recordsAt(server, aliceOwns(), daysAgo(50));
    const bobs = await recordsAt(server, bobOwns(), daysAgo(50));
    const hold = await add({ tables: ["prompt_result"], userId: bob.id });
    const answer = await ok("admin-delete", deletion("prompt_log", { ids: [mine.prompt_log, bobs.prompt_log] }));
    assert.deepEqual(answer, { ok: true, table: "prompt_log", deleted: 1, held: 1,
      related: { prompt_result: 1, answer_store: 1 }, filesRemoved: 0, filesFailed: 0 });
    assert.deepEqual(await present(server, "prompt_log", [mine.prompt_log, bobs.prompt_log]), [false, true]);
    assert.deepEqual(await present(server, "answer_store", [mine.prompt_log, bobs.prompt_log]), [false, true]);
    assert.deepEqual(await present(server, "prompt_result", [mine.prompt_log, bobs.prompt_log]), [false, true]);

    const [log] = await server.query(
      "select id, admin_id, table_name, filter, deleted_count, held_count, related, reason from public.deletion_log order by created_at desc limit 1");
    assert.deepEqual({ ...log, id: undefined }, { id: undefined, admin_id: admin.person.id, table_name: "prompt_log",
      filter: { ids: [mine.prompt_log, bobs.prompt_log] }, deleted_count: 1, held_count: 1,
      related: { prompt_result: 1, answer_store: 1 }, reason: "Data request 42" });
    const [action] = (await adminActions(server, "delete.records")).filter((a) => a.target_id === log.id);
    assert.equal(action.reason, "Data request 42");
    assert.equal(action.device_id, admin.pc.deviceId);
    const notices = await server.query("select type, ref_id from public.notifications where ref_id = $1", [log.id]);
    assert.deepEqual(notices, [{ type: "deletion", ref_id: log.id }]);
    await ok("admin-settings", { action: "releaseLegalHold", holdId: hold, reason: "Case closed" });
  });

  test("deleted uploads take their stored files along; a file storage keeps stays queued", async () => {
    const paths = [0, 1, 2].map((i) => `${alice.id}/${randomUUID()}/plan-${i}.txt`);
    const uploads = [];
    for (const path of paths) {
      await putObject(server, "uploads", path, new TextEncoder().encode("plan"), "text/plain");
      uploads.push((await recordsAt(server, aliceOwns(), daysAgo(60), { upload: path })).upload_log);
    }
    const hold = await add({ tables: ["upload_log"], after: daysAgo(61).toISOString(), userId: alice.id,
      before: daysAgo(59).toISOString() });
    // The held upload keeps its file; preview and deletion agree on it.
    const preview = await ok("admin-delete", { action: "preview", table: "upload_log", filter: { ids: uploads } });
    assert.deepEqual([preview.matching, preview.held], [3, 3]);
    await ok("admin-settings", { action: "releaseLegalHold", holdId: hold, reason: "Case closed" });
    const keptHold = await add({ tables: ["upload_log"], userId: bob.id });

    // Storage refuses to remove the last file once.
    await server.query(`
      create or replace function public.refuse_one_removal() returns trigger language plpgsql as $$
      begin
        if old.name = '${paths[2]}' then raise exception 'storage is busy'; end if;
        return old;
      end $$;
      create trigger refuse_one_removal before delete on storage.objects
        for each row execute function public.refuse_one_removal();`);
    const answer = await ok("admin-delete", deletion("upload_log", { ids: [uploads[0], uploads[1]] }));
    assert.deepEqual([answer.deleted, answer.held, answer.filesRemoved, answer.filesFailed], [2, 0, 2, 0]);
    assert.deepEqual(await Promise.all(paths.map((p) => objectExists(server, "uploads", p))), [false, false, true]);

    const failing = await ok("admin-delete", deletion("upload_log", { ids: [uploads[2]] }));
    assert.deepEqual([failing.deleted, failing.filesRemoved, failing.filesFailed], [1, 0, 1]);
    assert.equal(await objectExists(server, "uploads", paths[2]), true);
    const queued = await server.query("select path from private.file_removals where bucket = 'uploads' and path = any($1)", [paths]);
    assert.deepEqual(queued, [{ path: paths[2] }], "the file not removed waits in the queue; removed ones left it");
    await server.query("drop trigger refuse_one_removal on storage.objects; drop function public.refuse_one_removal()");
    assert.deepEqual(await present(server, "upload_log", uploads), [false, false, false]);

    // A later deletion takes the file that waited in the queue along, after its answer.
    await server.query("update private.file_removals set queued_at = now() - interval '2 minutes' where path = $1", [paths[2]]);
    const later = await recordsAt(server, aliceOwns(), daysAgo(60));
    await ok("admin-delete", deletion("login_events", { ids: [later.login_events] }));
    const waiting = async () => (await objectExists(server, "uploads", paths[2])) ||
      (await server.query("select 1 from private.file_removals where path = $1", [paths[2]])).length > 0;
    for (let i = 0; i < 100 && (await waiting()); i++) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(await waiting(), false, "the queued file is removed and leaves the queue");
    await ok("admin-settings", { action: "releaseLegalHold", holdId: keptHold, reason: "Case closed" });
  });
});

describe("the record tables' own rules", () => {
  test("records refuse change and deletion outside the deletion path, from every role", async () => {
    const ids = await recordsAt(server, aliceOwns(), daysAgo(5));
    const [action] = await server.query<{ id: string }>("select id from public.admin_actions limit 1");
    const targets: [string, string, string][] = [
      ["login_events", "id", ids.login_events],
      ["prompt_log", "id", ids.prompt_log],
      ["prompt_result", "prompt_id", ids.prompt_log],
      ["answer_store", "prompt_id", ids.prompt_log],
      ["upload_log", "id", ids.upload_log],
      ["export_log", "id", ids.export_log],
      ["admin_actions", "id", action.id],
    ];
    for (const role of [null, "service_role", "authenticated", "anon"]) {
      for (const [table, key, id] of targets) {
        for (const sql of [
          `update public.${table} set created_at = created_at where ${key} = $1`,
          `delete from public.${table} where ${key} = $1`,
        ]) {
          assert.equal(await sqlStateAs(server, role, [[sql, [id]]]), "42501", `${role ?? "owner"}: ${sql}`);
        }
        assert.equal(await sqlStateAs(server, role, [[`truncate public.${table} cascade`]]), "42501",
          `${role ?? "owner"}: truncate ${table}`);
      }
    }
    // Daily usage is added to and notifications are marked read, by the owner only; neither is deleted.
    const changeable: [string | null, string, string | null][] = [
      [null, `update public.usage_daily set requests = requests + 1 where id = '${ids.usage_daily}'`, null],
      [null, `delete from public.usage_daily where id = '${ids.usage_daily}'`, "42501"],
      [null, `update public.notifications set read_at = now() where id = '${ids.notifications}'`, null],
      [null, `update public.notifications set title = 'Changed' where id = '${ids.notifications}'`, "42501"],
      [null, `delete from public.notifications where id = '${ids.notifications}'`, "42501"],
      ["service_role", `update public.usage_daily set requests = requests + 1 where id = '${ids.usage_daily}'`, "42501"],
      ["service_role", `update public.notifications set read_at = now() where id = '${ids.notifications}'`, "42501"],
    ];
    for (const [role, sql, state] of changeable) {
      assert.equal(await sqlStateAs(server, role, [[sql]]), state, `${role ?? "owner"}: ${sql}`);
    }
    assert.deepEqual(await present(server, "login_events", [ids.login_events]), [true]);
  });

  test("a held record is not deleted by any path, the deletion path included", async () => {
    const held = await recordsAt(server, bobOwns(), daysAgo(3000));
    const free = await recordsAt(server, aliceOwns(), daysAgo(3000));
    const [hold] = await server.query<{ id: string }>(
      `insert into public.legal_holds (filter, reason) values ($1, 'Audit by the regulator') returning id`,
      [JSON.stringify({ userId: bob.id })]);
    const insidePath = (table: string, key: string, id: string): [string, unknown[]?][] => [
      ["select private.open_deletion_path()"],
      [`delete from public.${table} where ${key} = $1`, [id]],
    ];
    const kinds: [string, string, keyof typeof held][] = [
      ["login_events", "id", "login_events"], ["prompt_log", "id", "prompt_log"], ["answer_store", "prompt_id", "prompt_log"],
      ["prompt_result", "prompt_id", "prompt_log"], ["upload_log", "id", "upload_log"], ["export_log", "id", "export_log"],
      ["usage_daily", "id", "usage_daily"],
    ];
    for (const [table, key, kind] of kinds) {
      assert.equal(await sqlStateAs(server, null, insidePath(table, key, held[kind])), "42501", `held ${table}`);
      assert.equal(await sqlStateAs(server, null, insidePath(table, key, free[kind])), null, `free ${table}`);
    }
    // A hold on every record keeps notifications too (they belong to no user).
    const [all] = await server.query<{ id: string }>(
      `insert into public.legal_holds (filter, reason) values ('{"tables": ["notifications"]}', 'Audit by the regulator') returning id`);
    assert.equal(await sqlStateAs(server, null, insidePath("notifications", "id", free.notifications)), "42501");

    // Through the function, held records are counted as held and stay.
    for (const table of ["login_events", "prompt_log", "upload_log", "export_log", "usage_daily", "answer_store"] as const) {
      const answer = await ok("admin-delete", { action: "delete", table, filter: { userId: bob.id, before: daysAgo(2000).toISOString() },
        reason: "Data request 42", password: admin.person.password });
      assert.equal(answer.deleted, 0, table);
      assert.ok(answer.held >= 1, table);
    }
    assert.deepEqual(await present(server, "prompt_log", [held.prompt_log]), [true]);
    assert.deepEqual(await present(server, "answer_store", [held.prompt_log]), [true]);
    await server.query(`update public.legal_holds set released_at = now(), release_reason = 'Audit closed' where id = any($1)`,
      [[hold.id, all.id]]);
    // A hold can only be released, once; it is never deleted.
    for (const sql of [
      `update public.legal_holds set release_reason = 'Another reason' where id = '${hold.id}'`,
      `delete from public.legal_holds where id = '${hold.id}'`,
    ]) {
      assert.equal(await sqlStateAs(server, null, [[sql]]), "42501", sql);
    }
  });
});

describe("the nightly clean-up", () => {
  let cron: CompanyServer;
  before(async () => {
    cron = await startCronCompanyServer();
  });
  after(async () => {
    await cron?.close();
  });

  test("pg_cron has the clean-up jobs scheduled in the server's database", async () => {
    const jobs = await cron.query(
      `select jobname, schedule, command, database, username, active from cron.job order by jobname`);
    assert.deepEqual(jobs, [
      { jobname: "corvane-expired-windows", schedule: "*/10 * * * *", command: "select private.clean_up_expired()",
        database: cron.platform.databaseName, username: "postgres", active: true },
      // 02:00 IST is 20:30 UTC, the time zone pg_cron reads schedules in here.
      { jobname: "corvane-nightly-cleanup", schedule: "30 20 * * *", command: "select private.run_nightly_cleanup()",
        database: cron.platform.databaseName, username: "postgres", active: true },
    ]);
    // Another company server of the same cluster has no pg_cron: nothing is scheduled for it.
    const [other] = await server.query("select count(*)::int as n from pg_extension where extname = 'pg_cron'");
    assert.equal(other.n, 0);
  });

  test("the nightly job deletes exactly what is past its period and nothing under a hold", async () => {
    // pg_cron itself must not run the job in the middle of this test (at 20:30 UTC).
    await cron.query("select cron.alter_job(jobid, active := false) from cron.job");
    const carol = await createPerson(cron, { role: "user", domainId: "QQV" });
    const dave = await createPerson(cron, { role: "user", domainId: "ENG" });
    await cron.query("update private.tenant_settings set log_retention_days = 30, answer_retention_days = 5");
    const carols = (): RecordOwner => ({ userId: carol.id, domainId: "QQV" });
    const oldFile = `${carol.id}/${randomUUID()}/old.txt`;
    const past = await recordsAt(cron, carols(), daysAgo(31), { upload: oldFile });
    const recent = await recordsAt(cron, carols(), daysAgo(29));
    const answerOld = await recordsAt(cron, carols(), daysAgo(6));
    const heldPast = await recordsAt(cron, { userId: dave.id, domainId: "ENG" }, daysAgo(400));
    await cron.query(`insert into public.legal_holds (filter, reason) values ($1, 'Litigation 2025-17')`,
      [JSON.stringify({ userId: dave.id })]);

    const [job] = await cron.query<{ command: string }>("select command from cron.job where jobname = 'corvane-nightly-cleanup'");
    await cron.query(job.command);

    const tables = ["login_events", "prompt_log", "upload_log", "export_log", "usage_daily"] as const;
    for (const table of tables) {
      assert.deepEqual(await present(cron, table, [past[table], recent[table], answerOld[table], heldPast[table]]),
        [false, true, true, true], table);
    }
    // Notifications belong to no user: a hold on a user's records does not keep them.
    assert.deepEqual(
      await present(cron, "notifications", [past.notifications, recent.notifications, answerOld.notifications, heldPast.notifications]),
      [false, true, true, false]);
    assert.deepEqual(await present(cron, "answer_store", [past.prompt_log, recent.prompt_log, answerOld.prompt_log, heldPast.prompt_log]),
      [false, false, false, true], "answer texts go after their own period");
    assert.deepEqual(await present(cron, "prompt_result", [past.prompt_log, recent.prompt_log, heldPast.prompt_log]),
      [false, true, true]);
    const queued = await cron.query("select path from private.file_removals where bucket = 'uploads'");
    assert.deepEqual(queued, [{ path: oldFile }], "the deleted upload's file is queued for removal");
    const logs = await cron.query<{ table_name: string; admin_id: string | null; deleted_count: number; held_count: number }>(
      "select table_name, admin_id, deleted_count, held_count from public.deletion_log order by table_name");
    assert.deepEqual(logs.map((l) => [l.table_name, l.admin_id, l.deleted_count]), [
      ["answer_store", null, 2], ["export_log", null, 1], ["login_events", null, 1], ["notifications", null, 2],
      ["prompt_log", null, 1], ["upload_log", null, 1], ["usage_daily", null, 1],
    ]);
    assert.ok(logs.every((l) => l.held_count >= 1 || l.table_name === "notifications"), JSON.stringify(logs));
    assert.equal((await adminActions(cron, "purge.retention")).length, 1);
    const raised = await cron.query("select type from public.notifications where type = 'deletion'");
    assert.equal(raised.length, 1, "the night's deletions notify once");

    // A second run finds nothing more to delete and records nothing.
    await cron.query(job.command);
    assert.equal((await cron.query("select * from public.deletion_log")).length, 7);
  });
});
