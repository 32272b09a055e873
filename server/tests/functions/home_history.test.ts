// Home, History and the Administrators' notifications as the interface reads
// them through the Data API with real sessions: own prompts and uploads, the
// History search, the notice, the notifications and their unread count; the
// functions those screens call (mark_notifications_read, my_usage_today,
// log_session_end); and who may join the private realtime channels
// (user:, device:, tenant:branding, admin:notifications) and hear what the
// server sends there or what the database changes.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";
import { createClient, type RealtimeChannel, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";

import { Inbox, subscribed, type Broadcast } from "../../../tests/platform/tests/realtime_support.ts";

import {
  CompanyServer,
  createPerson,
  registeredPc,
  signIn,
  startCompanyServer,
  type Person,
} from "../support/company_server.ts";

let server: CompanyServer;
const clients: SupabaseClient[] = [];

/** A person signed in on a PC of their own, with supabase-js as the interface holds it. */
interface Member {
  id: string;
  person: Person;
  deviceId: string;
  token: string;
  sessionId: string;
  db: SupabaseClient;
}

/** supabase-js presenting `token` to the Data API and to realtime (none: the publishable key alone). */
function clientWith(token?: string): SupabaseClient {
  const client = createClient(server.url, server.platform.publishableKey, {
    ...(token ? { accessToken: async () => token } : { auth: { persistSession: false, autoRefreshToken: false } }),
    // Node 20 has no WebSocket of its own: the realtime client gets ws's.
    realtime: { transport: WebSocket as never },
  });
  clients.push(client);
  return client;
}

const claimsOf = (token: string) => JSON.parse(Buffer.from(token.split(".")[1], "base64url").toString("utf8"));

/** Signs `person` in on a newly registered PC (approved for Administrators when the person is one). */
async function sessionOnNewPc(person: Person): Promise<Member> {
  const pc = await registeredPc(server);
  if (person.role !== "user") {
    await server.query("update public.devices set admin_login_allowed = true where id = $1", [pc.deviceId]);
  }
  const { session } = await signIn(server, pc, person);
  return {
    id: person.id,
    person,
    deviceId: pc.deviceId,
    token: session.access_token,
    sessionId: claimsOf(session.access_token).session_id,
    db: clientWith(session.access_token),
  };
}

async function member(options: { role?: "user" | "admin" | "backup_admin"; domainId?: string | null } = {}) {
  return sessionOnNewPc(await createPerson(server, options));
}

// The company: two users of QQV, one of another domain, an Administrator.
let otherDomain: string;
let alice: Member;
let bob: Member;
let carol: Member;
let admin: Member;
let anon: SupabaseClient;

before(async () => {
  server = await startCompanyServer();
  [{ id: otherDomain }] = await server.query<{ id: string }>(
    "select id from public.domains where id <> 'QQV' order by sort_order limit 1",
  );
  alice = await member();
  bob = await member();
  carol = await member({ domainId: otherDomain });
  admin = await member({ role: "admin" });
  anon = clientWith();
});
after(async () => {
  await Promise.all(clients.map((client) => client.removeAllChannels()));
  await server?.close();
});

/** Rows as an answer of the Data API: no error, an array. */
function rowsOf<T>(answer: { data: T[] | null; error: unknown }): T[] {
  assert.equal(answer.error, null, JSON.stringify(answer.error));
  assert.ok(Array.isArray(answer.data));
  return answer.data;
}

/** A refusal of the Data API: its SQLSTATE (or PostgREST code) and HTTP status. */
function refusalOf(answer: { error: { code?: string } | null; status: number }) {
  assert.notEqual(answer.error, null, "refused");
  return { code: answer.error!.code, status: answer.status };
}

// ---- History and Home reads ---------------------------------------------------------

describe("History: own prompts and uploads", () => {
  const minutesAgo = (n: number) => new Date(Date.now() - n * 60_000).toISOString();

  async function prompt(owner: Member, text: string, at: string, decision = "allowed") {
    await server.query(
      `insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision, created_at)
       values ($1, 'user', 'QQV', $2, $3, $4)`,
      [owner.id, text, decision, at],
    );
  }

  async function upload(owner: Member, fileName: string, at: string) {
    await server.query(
      `insert into public.upload_log (id, user_id, domain_id, file_name, mime_type, size_bytes, sha256, storage_path,
                                      reason, description, created_at)
       values (gen_random_uuid(), $1::uuid, 'QQV', $2, 'application/pdf', 2048, repeat('b', 64),
               $1::text || '/' || gen_random_uuid() || '/' || $2, 'Batch review', 'Batch 42, line 3', $3)`,
      [owner.id, fileName, at],
    );
  }

  // Alice's prompts, newest first; each search below tells some of them apart
  // only when its %, _ or \ is taken literally.
  const ALICES = ["100% done", "100x done", "Lot_7 released", "LotX7 released", "Path C:\\QA\\SOP-12", "Path C:QA SOP-12",
    'SOP (draft), "v1.2" + notes'];

  before(async () => {
    for (const [i, text] of ALICES.entries()) await prompt(alice, text, minutesAgo(10 + i), i === 1 ? "blocked" : "allowed");
    await prompt(bob, "100% done by Bob", minutesAgo(5));
    await upload(alice, "Batch record 42.pdf", minutesAgo(30));
    await upload(alice, "SOP-12.pdf", minutesAgo(20));
    await upload(bob, "Bob's deviation.pdf", minutesAgo(25));
  });

  /** The first page of the prompts of `owner` as the History screen asks for it. */
  const promptPage = (who: Member, ownerId: string, pattern?: string) => {
    let query = who.db.from("prompt_log").select("id,prompt_text,created_at,decision").eq("user_id", ownerId);
    if (pattern !== undefined) query = query.ilike("prompt_text", pattern);
    return query.order("created_at", { ascending: false }).order("id", { ascending: false }).range(0, 99);
  };
  const uploadPage = (who: Member, ownerId: string) =>
    who.db
      .from("upload_log")
      .select("id,file_name,mime_type,size_bytes,sha256,storage_path,reason,description,created_at")
      .eq("user_id", ownerId)
      .order("created_at", { ascending: false })
      .order("id", { ascending: false })
      .range(0, 49);

  test("a user reads own prompts and uploads, newest first, with the columns History shows", async () => {
    const prompts = rowsOf(await promptPage(alice, alice.id));
    assert.deepEqual(prompts.map((row) => row.prompt_text), ALICES);
    assert.deepEqual(prompts.map((row) => row.decision), ["allowed", "blocked", "allowed", "allowed", "allowed", "allowed", "allowed"]);
    assert.ok(prompts.every((row) => typeof row.id === "string" && !Number.isNaN(Date.parse(row.created_at))));

    const uploads = rowsOf(await uploadPage(alice, alice.id));
    assert.deepEqual(uploads.map((row) => row.file_name), ["SOP-12.pdf", "Batch record 42.pdf"]);
    assert.equal(uploads[0].size_bytes, 2048);
    assert.equal(uploads[0].mime_type, "application/pdf");
    assert.equal(uploads[0].reason, "Batch review");
    assert.equal(uploads[0].description, "Batch 42, line 3");
    assert.match(uploads[0].storage_path, new RegExp(`^${alice.id}/`));
  });

  test("another user's rows are invisible, not refused; without the owner filter a user still gets only own rows", async () => {
    assert.deepEqual(rowsOf(await promptPage(alice, bob.id)), []);
    assert.deepEqual(rowsOf(await uploadPage(alice, bob.id)), []);
    const everything = rowsOf(await alice.db.from("prompt_log").select("user_id"));
    assert.deepEqual([...new Set(everything.map((row) => row.user_id))], [alice.id]);
    const count = await alice.db.from("upload_log").select("*", { count: "exact", head: true });
    assert.equal(count.error, null);
    assert.equal(count.count, 2);
  });

  test("an Administrator reads everyone's, and asked by owner exactly that owner's", async () => {
    const owners = rowsOf(await admin.db.from("prompt_log").select("user_id"));
    assert.deepEqual(new Set(owners.map((row) => row.user_id)), new Set([alice.id, bob.id]));
    assert.deepEqual(rowsOf(await promptPage(admin, bob.id)).map((row) => row.prompt_text), ["100% done by Bob"]);
    assert.deepEqual(rowsOf(await uploadPage(admin, bob.id)).map((row) => row.file_name), ["Bob's deviation.pdf"]);
    // The Administrator's own History is empty: the rows are asked for by owner.
    assert.deepEqual(rowsOf(await promptPage(admin, admin.id)), []);
  });

  test("the search escapes %, _ and \\ and matches them literally, in any case", async () => {
    // The pattern History sends for a search text: % text %, with \, % and _ escaped.
    const containsPattern = (key: string) => `%${key.replace(/[\\%_]/g, (sign) => `\\${sign}`)}%`;
    const cases: [string, string[]][] = [
      ["100%", ["100% done"]],
      ["100", ["100% done", "100x done"]],
      ["%", ["100% done"]],
      ["lot_7", ["Lot_7 released"]],
      ["_", ["Lot_7 released"]],
      ["c:\\qa", ["Path C:\\QA\\SOP-12"]],
      ["\\", ["Path C:\\QA\\SOP-12"]],
      ["DONE", ["100% done", "100x done"]],
      // What the query string gives meaning to elsewhere is text in a pattern.
      ['(draft), "v1.2" +', ['SOP (draft), "v1.2" + notes']],
      ["v1.2", ['SOP (draft), "v1.2" + notes']],
      ["nothing like this", []],
    ];
    for (const [key, expected] of cases) {
      const found = rowsOf(await promptPage(alice, alice.id, containsPattern(key))).map((row) => row.prompt_text);
      assert.deepEqual(found, expected, `search ${JSON.stringify(key)}`);
    }
    // The same texts unescaped are wildcards, so the rows above do tell the forms apart.
    for (const [pattern, count] of [["%100%%", 2], ["%lot_7%", 2], ["%c:\\qa%", 1]] as const) {
      const found = rowsOf(await promptPage(alice, alice.id, pattern));
      assert.equal(found.length, count, pattern);
      if (pattern === "%c:\\qa%") assert.deepEqual(found.map((row) => row.prompt_text), ["Path C:QA SOP-12"]);
    }
    // Bob's matching prompt stays his, also for a search.
    assert.deepEqual(rowsOf(await promptPage(alice, bob.id, containsPattern("100%"))), []);
  });

  test("a page starts where the previous one ended", async () => {
    const page = (from: number) =>
      alice.db.from("prompt_log").select("prompt_text").eq("user_id", alice.id)
        .order("created_at", { ascending: false }).order("id", { ascending: false }).range(from, from + 3);
    const first = rowsOf(await page(0)).map((row) => row.prompt_text);
    const second = rowsOf(await page(4)).map((row) => row.prompt_text);
    assert.deepEqual([...first, ...second], ALICES);
    assert.equal(second.length, 3, "a short page: nothing older");
  });
});

describe("Home: the notice from the Administrators", () => {
  const hoursFromNow = (n: number) => new Date(Date.now() + n * 3_600_000).toISOString();

  // Newest last. Which of them a person may read decides what Home shows.
  const NOTICES: { title: string; domain: "QQV" | "other" | null; expires: number | null; createdHoursAgo: number }[] = [
    { title: "Everyone, open", domain: null, expires: null, createdHoursAgo: 9 },
    { title: "QQV, until tomorrow", domain: "QQV", expires: 24, createdHoursAgo: 8 },
    { title: "Other domain, open", domain: "other", expires: null, createdHoursAgo: 7 },
    { title: "QQV, ended", domain: "QQV", expires: -1, createdHoursAgo: 6 },
    { title: "Everyone, ended", domain: null, expires: -2, createdHoursAgo: 5 },
  ];

  before(async () => {
    for (const notice of NOTICES) {
      await server.query(
        `insert into public.notices (created_by, title, body, domain_id, expires_at, created_at)
         values ($1, $2, $3, $4, $5, $6)`,
        [admin.id, notice.title, `Body of ${notice.title}`,
          notice.domain === "other" ? otherDomain : notice.domain,
          notice.expires === null ? null : hoursFromNow(notice.expires),
          hoursFromNow(-notice.createdHoursAgo)],
      );
    }
  });

  /** Home's read: the newest notice that has not ended, one row. */
  const latestNotice = (db: SupabaseClient) =>
    db.from("notices").select("title,body")
      .or(`expires_at.is.null,expires_at.gt.${new Date().toISOString()}`)
      .order("created_at", { ascending: false }).order("id", { ascending: false })
      .limit(1);

  const titles = async (db: SupabaseClient) =>
    rowsOf(await db.from("notices").select("title").order("created_at")).map((row) => row.title);

  test("a user reads the active notices of the own domain and of all domains", async () => {
    assert.deepEqual(await titles(alice.db), ["Everyone, open", "QQV, until tomorrow"]);
    assert.deepEqual(await titles(carol.db), ["Everyone, open", "Other domain, open"]);
    const withoutDomain = await member({ domainId: null });
    assert.deepEqual(await titles(withoutDomain.db), ["Everyone, open"]);
  });

  test("Home shows the newest one the person may read", async () => {
    const cases: [string, () => SupabaseClient, { title: string; body: string }[]][] = [
      ["a QQV user", () => alice.db, [{ title: "QQV, until tomorrow", body: "Body of QQV, until tomorrow" }]],
      ["a user of another domain", () => carol.db, [{ title: "Other domain, open", body: "Body of Other domain, open" }]],
      // Administrators may read every notice, ended ones too; Home's filter leaves the ended out.
      ["an Administrator", () => admin.db, [{ title: "Other domain, open", body: "Body of Other domain, open" }]],
    ];
    for (const [who, db, expected] of cases) {
      assert.deepEqual(rowsOf(await latestNotice(db())), expected, who);
    }
    assert.equal((await titles(admin.db)).length, NOTICES.length, "an Administrator reads every notice");
    assert.deepEqual(refusalOf(await latestNotice(anon)), { code: "42501", status: 401 }, "the sign-in screen reads no notice");
  });
});

describe("Home: the tip from the domain's policy", () => {
  /** Home's read: the newest active policy of a domain, one row or none. */
  const policy = (db: SupabaseClient, domainId: string) =>
    db.from("domain_policies").select("policy_json").eq("domain_id", domainId).eq("active", true)
      .order("created_at", { ascending: false }).limit(1).maybeSingle();

  test("a user reads the own domain's policy and its examples; another domain's is simply not there", async () => {
    const own = await policy(alice.db, "QQV");
    assert.equal(own.error, null);
    assert.ok(Array.isArray(own.data?.policy_json.examplesIn) && own.data.policy_json.examplesIn.length > 0);
    const other = await policy(alice.db, otherDomain);
    assert.equal(other.error, null);
    assert.equal(other.data, null);
    for (const domainId of ["QQV", otherDomain]) {
      const read = await policy(admin.db, domainId);
      assert.equal(read.error, null);
      assert.equal(typeof read.data?.policy_json.name, "string", `an Administrator reads ${domainId}'s`);
    }
  });
});

describe("notifications: the Administrators' alone", () => {
  before(async () => {
    await server.query("select private.raise_notification('upload', 'New upload', 'A file arrived.', 'upload_log', $1)", [
      randomUUID(),
    ]);
  });

  const COLUMNS = "id,type,title,body,ref_table,ref_id,created_at,read_at";
  const page = (db: SupabaseClient) =>
    db.from("notifications").select(COLUMNS)
      .order("created_at", { ascending: false }).order("id", { ascending: false }).range(0, 49);
  const unread = (db: SupabaseClient) =>
    db.from("notifications").select("id", { count: "exact", head: true }).is("read_at", null);

  test("an Administrator reads the page and counts the unread", async () => {
    const rows = rowsOf(await page(admin.db));
    assert.ok(rows.length >= 1);
    assert.deepEqual(Object.keys(rows[0]).sort(), COLUMNS.split(",").sort());
    assert.equal(rows[0].type, "upload");
    assert.equal(rows[0].read_at, null);
    const [{ n }] = await server.query("select count(*)::int as n from public.notifications where read_at is null");
    const count = await unread(admin.db);
    assert.equal(count.error, null);
    assert.equal(count.count, n);
  });

  test("a user reads none and counts none, without a refusal", async () => {
    assert.deepEqual(rowsOf(await page(alice.db)), []);
    const count = await unread(alice.db);
    assert.equal(count.error, null);
    assert.equal(count.count, 0);
  });
});

// ---- The functions ----------------------------------------------------------------------

describe("mark_notifications_read", () => {
  async function raised(n: number): Promise<string[]> {
    const rows = await server.query<{ id: string }>(
      "select private.raise_notification('upload', 'New upload ' || g, null, 'upload_log', gen_random_uuid()::text) as id from generate_series(1, $1) g",
      [n],
    );
    return rows.map((row) => row.id);
  }
  const readState = async (ids: string[]) =>
    server.query<{ id: string; read: boolean; read_by: string | null }>(
      "select id, read_at is not null as read, read_by from public.notifications where id = any($1) order by array_position($1, id)",
      [ids],
    );
  const mark = (db: SupabaseClient, ids: unknown) => db.rpc("mark_notifications_read", { p_ids: ids });

  test("marks the unread among the ids and answers how many: read, unknown and repeated ids count nothing", async () => {
    const [first, second, third] = await raised(3);
    const steps: [string, unknown[], number][] = [
      ["two unread, one repeated, one unknown", [first, second, first, randomUUID()], 2],
      ["one read again, one unread", [second, third], 1],
      ["all read already", [first, second, third], 0],
      ["no ids", [], 0],
    ];
    for (const [what, ids, marked] of steps) {
      const answer = await mark(admin.db, ids);
      assert.equal(answer.error, null, `${what}: ${JSON.stringify(answer.error)}`);
      assert.equal(answer.data, marked, what);
    }
    assert.deepEqual(await readState([first, second, third]), [
      { id: first, read: true, read_by: admin.id },
      { id: second, read: true, read_by: admin.id },
      { id: third, read: true, read_by: admin.id },
    ]);
  });

  test("a backup Administrator may mark too", async () => {
    const backup = await member({ role: "backup_admin" });
    const [id] = await raised(1);
    const answer = await mark(backup.db, [id]);
    assert.equal(answer.error, null);
    assert.equal(answer.data, 1);
    assert.deepEqual(await readState([id]), [{ id, read: true, read_by: backup.id }]);
  });

  test("Mark all as read: rounds of up to 1 000 unread ids, oldest id first, until a round is short", async () => {
    await raised(1004);
    const unreadCount = async () => (await admin.db.from("notifications").select("id", { count: "exact", head: true }).is("read_at", null)).count;
    const before = await unreadCount();
    assert.ok(before! > 1000 && before! < 2000, `${before} unread`);
    const rounds: number[] = [];
    for (let round = 0; round < 10; round += 1) {
      const ids = rowsOf(await admin.db.from("notifications").select("id").is("read_at", null).order("id").limit(1000))
        .map((row) => row.id);
      const answer = await mark(admin.db, ids);
      assert.equal(answer.error, null);
      assert.equal(answer.data, ids.length, "each id of the round was unread");
      rounds.push(answer.data);
      if (ids.length < 1000) break;
    }
    assert.deepEqual(rounds, [1000, before! - 1000]);
    assert.equal(await unreadCount(), 0);
  });

  test("two Administrators marking the same notifications at once count each of them once", async () => {
    const ids = await raised(300);
    const other = await member({ role: "admin" });
    const answers = await Promise.all([mark(admin.db, ids), mark(other.db, [...ids].reverse())]);
    for (const answer of answers) assert.equal(answer.error, null, JSON.stringify(answer.error));
    assert.equal(answers[0].data + answers[1].data, ids.length);
    const state = await readState(ids);
    assert.ok(state.every((row) => row.read && (row.read_by === admin.id || row.read_by === other.id)));
  });

  test("refuses other callers and ids it cannot take, and marks nothing then", async () => {
    const [id] = await raised(1);
    const ids = (n: number) => [id, ...Array.from({ length: n - 1 }, () => randomUUID())];
    assert.equal((await mark(admin.db, ids(1000))).data, 1, "1 000 ids are one round");
    const [kept] = await raised(1);
    const cases: [string, () => SupabaseClient, unknown, { code: string; status: number }][] = [
      ["a user", () => alice.db, [kept], { code: "42501", status: 403 }],
      ["nobody signed in", () => anon, [kept], { code: "42501", status: 401 }],
      ["no list", () => admin.db, null, { code: "22023", status: 400 }],
      ["a null id", () => admin.db, [kept, null], { code: "22023", status: 400 }],
      ["1 001 ids", () => admin.db, [kept, ...ids(1001).slice(1)], { code: "22023", status: 400 }],
      ["an id that is not a uuid", () => admin.db, [kept, "not-a-uuid"], { code: "22P02", status: 400 }],
      ["a list of lists", () => admin.db, [[kept], [randomUUID()]], { code: "22023", status: 400 }],
    ];
    for (const [who, db, list, refusal] of cases) {
      assert.deepEqual(refusalOf(await mark(db(), list)), refusal, who);
    }
    assert.deepEqual(await readState([kept]), [{ id: kept, read: false, read_by: null }]);
  });
});

describe("my_usage_today", () => {
  let qqvDefault: number;
  let otherDefault: number;

  before(async () => {
    const rows = await server.query<{ id: string; tokens: string }>(
      "select id, default_daily_tokens::text as tokens from public.domains where id in ('QQV', $1)",
      [otherDomain],
    );
    qqvDefault = Number(rows.find((row) => row.id === "QQV")!.tokens);
    otherDefault = Number(rows.find((row) => row.id === otherDomain)!.tokens);
  });

  /** Today's usage (IST) of a person: a main answer and a classifier call; yesterday's does not count. */
  async function used(who: Member, domainId: string | null) {
    await server.query("select private.add_usage($1, $2, 'anthropic', 'claude-sonnet-5-5', 'main', 1000, 500, 100, 0.01, 1, 0)", [
      who.id,
      domainId,
    ]);
    await server.query("select private.add_usage($1, $2, 'anthropic', 'claude-haiku-4-5-20251001', 'classifier', 150, 50, 0, 0, 1, 0)", [
      who.id,
      domainId,
    ]);
    await server.query(
      `insert into public.usage_daily (day, user_id, domain_id, kind, input_tokens, output_tokens)
       values (private.ist_day(now()) - 1, $1, $2, 'main', 99999, 0)`,
      [who.id, domainId],
    );
    return 1700;
  }

  const usage = (who: Member, domainId?: string | null) =>
    who.db.rpc("my_usage_today", domainId === undefined ? {} : { p_domain_id: domainId });

  test("answers today's tokens against the daily limit of the domain in use", async () => {
    const user = await member();
    const administrator = await member({ role: "admin" });
    const fresh = await member();
    const tokens = await used(user, "QQV");
    await used(administrator, otherDomain);
    const cases: [string, () => Member, string | null | undefined, object][] = [
      ["a user", () => user, undefined, { tokens_used: tokens, daily_limit: qqvDefault, tokens_left: qqvDefault - tokens }],
      ["a user sending no domain, as the interface does", () => user, null,
        { tokens_used: tokens, daily_limit: qqvDefault, tokens_left: qqvDefault - tokens }],
      ["a user naming the own domain", () => user, "QQV", { tokens_used: tokens, daily_limit: qqvDefault, tokens_left: qqvDefault - tokens }],
      ["a user with nothing used today", () => fresh, undefined, { tokens_used: 0, daily_limit: qqvDefault, tokens_left: qqvDefault }],
      ["an Administrator without a domain", () => administrator, undefined, { tokens_used: tokens, daily_limit: null, tokens_left: null }],
      ["an Administrator in a chosen domain", () => administrator, otherDomain,
        { tokens_used: tokens, daily_limit: otherDefault, tokens_left: otherDefault - tokens }],
    ];
    for (const [who, caller, domainId, expected] of cases) {
      const answer = await usage(caller(), domainId);
      assert.equal(answer.error, null, `${who}: ${JSON.stringify(answer.error)}`);
      assert.deepEqual(answer.data, expected, who);
    }
  });

  test("the limit is the person's own, else the person's budget, else the domain budget's per user, else the domain's", async () => {
    const user = await member();
    const tokens = await used(user, "QQV");
    const steps: [string, string, number][] = [
      ["a domain budget per user", "insert into public.budgets (scope, scope_id, user_daily_tokens) values ('domain', 'QQV', 50000)", 50000],
      ["a budget of the person", "insert into public.budgets (scope, scope_id, daily_tokens) values ('user', $1, 20000)", 20000],
      ["the person's own limit, below what was used", "update public.profiles set daily_token_limit = 1000 where id = $1::uuid", 1000],
    ];
    try {
      for (const [what, sql, limit] of steps) {
        await server.query(sql, sql.includes("$1") ? [user.id] : []);
        const answer = await usage(user);
        assert.equal(answer.error, null);
        assert.deepEqual(answer.data, { tokens_used: tokens, daily_limit: limit, tokens_left: Math.max(limit - tokens, 0) }, what);
      }
    } finally {
      await server.query("delete from public.budgets where scope_id in ('QQV', $1)", [user.id]);
    }
  });

  test("refuses another domain for a user, a domain that is not one, and callers without a session", async () => {
    const cases: [string, () => SupabaseClient, Record<string, unknown>, { code: string; status: number }][] = [
      ["a user naming another domain", () => alice.db, { p_domain_id: otherDomain }, { code: "42501", status: 403 }],
      ["a domain in lower case", () => alice.db, { p_domain_id: "qqv" }, { code: "22023", status: 400 }],
      ["a domain that does not exist", () => admin.db, { p_domain_id: "NOPE" }, { code: "22023", status: 400 }],
      ["an empty domain", () => admin.db, { p_domain_id: "" }, { code: "22023", status: 400 }],
      ["a pattern for a domain", () => admin.db, { p_domain_id: "QQ%" }, { code: "22023", status: 400 }],
      ["nobody signed in", () => anon, {}, { code: "42501", status: 401 }],
    ];
    for (const [who, db, args, refusal] of cases) {
      assert.deepEqual(refusalOf(await db().rpc("my_usage_today", args)), refusal, who);
    }
  });
});

describe("log_session_end", () => {
  const eventsOf = (userId: string) =>
    server.query<{ event: string; device_id: string; session_id: string }>(
      "select event, device_id, session_id::text from public.login_events where user_id = $1 and event in ('logout', 'timeout') order by created_at",
      [userId],
    );
  const sessionOf = async (sessionId: string) =>
    (await server.query("select end_reason, ended_at is not null as ended from private.device_sessions where session_id = $1", [sessionId]))[0];

  test("ends the caller's session on its PC for good and records it; the person's other sessions stay", async () => {
    const here = await member();
    const there = await sessionOnNewPc(here.person);
    await server.query(
      "insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision) values ($1, 'user', 'QQV', 'Mine', 'allowed')",
      [here.id],
    );

    const answer = await here.db.rpc("log_session_end", { p_event: "logout" });
    assert.equal(answer.error, null, JSON.stringify(answer.error));
    assert.equal(answer.status, 204);
    assert.deepEqual(await sessionOf(here.sessionId), { end_reason: "logout", ended: true });
    assert.deepEqual(await eventsOf(here.id), [{ event: "logout", device_id: here.deviceId, session_id: here.sessionId }]);

    // The ended session's token has not expired, and is worth nothing.
    assert.deepEqual(rowsOf(await here.db.from("prompt_log").select("prompt_text")), []);
    assert.deepEqual(refusalOf(await here.db.rpc("my_usage_today")), { code: "42501", status: 403 });
    assert.deepEqual(refusalOf(await here.db.rpc("log_session_end", { p_event: "logout" })), { code: "42501", status: 403 });
    assert.equal((await eventsOf(here.id)).length, 1, "ended once, recorded once");

    // The same person on the other PC is still signed in, until that session times out.
    assert.deepEqual(rowsOf(await there.db.from("prompt_log").select("prompt_text")), [{ prompt_text: "Mine" }]);
    assert.equal((await there.db.rpc("log_session_end", { p_event: "timeout" })).error, null);
    assert.deepEqual(await sessionOf(there.sessionId), { end_reason: "timeout", ended: true });
    assert.deepEqual((await eventsOf(here.id)).map((row) => [row.event, row.device_id]), [
      ["logout", here.deviceId],
      ["timeout", there.deviceId],
    ]);
  });

  test("refuses an event other than logout and timeout, and the session stays live", async () => {
    const who = await member();
    for (const event of ["LOGOUT", "forced_logout", "admin", "", null, 1]) {
      assert.deepEqual(refusalOf(await who.db.rpc("log_session_end", { p_event: event })), { code: "22023", status: 400 },
        JSON.stringify(event));
    }
    assert.equal(refusalOf(await who.db.rpc("log_session_end", {})).code, "PGRST202", "the event is required");
    assert.deepEqual(refusalOf(await anon.rpc("log_session_end", { p_event: "logout" })), { code: "42501", status: 401 });
    assert.deepEqual(await sessionOf(who.sessionId), { end_reason: null, ended: false });
    assert.deepEqual(await eventsOf(who.id), []);
    assert.equal((await who.db.rpc("my_usage_today")).error, null);
  });
});

// ---- Private realtime channels ----------------------------------------------------------------

/** Joins `topic` as a private channel; `listen` registers callbacks before the join. Resolves with the first status. */
async function join(db: SupabaseClient, topic: string, listen: (channel: RealtimeChannel) => void = () => undefined,
  config: Record<string, unknown> = {}) {
  await db.realtime.setAuth();
  const channel = db.channel(topic, { config: { private: true, ...config } });
  listen(channel);
  const { status, error } = await subscribed(channel);
  return { channel, status, error };
}

/** Joins and answers the broadcasts the channel hears. */
async function listening(db: SupabaseClient, topic: string, config: Record<string, unknown> = {}) {
  const heard = new Inbox<Broadcast>();
  const { channel, status, error } = await join(db, topic, (c) => c.on("broadcast", { event: "*" }, (m) => heard.take(m as never)), config);
  assert.equal(status, "SUBSCRIBED", `${topic}: ${error?.message}`);
  return { channel, heard };
}

/** The server's broadcast through the HTTP API with the secret key, as the functions send. */
async function serverBroadcast(topic: string, event: string, payload: Record<string, unknown>) {
  const response = await fetch(`${server.url}/realtime/v1/api/broadcast`, {
    method: "POST",
    headers: { apikey: server.platform.secretKey, authorization: `Bearer ${server.platform.secretKey}`, "content-type": "application/json" },
    body: JSON.stringify({ messages: [{ topic, event, payload, private: true }] }),
  });
  assert.equal(response.status, 202, await response.text());
}

describe("private channels", () => {
  test("who may join which channel", async (t) => {
    const aliceElsewhere = await sessionOnNewPc(alice.person);
    const backup = await member({ role: "backup_admin" });
    const cases: [string, () => SupabaseClient, () => string, boolean][] = [
      ["a user, own user channel", () => alice.db, () => `user:${alice.id}`, true],
      ["a user, own PC's channel", () => alice.db, () => `device:${alice.deviceId}`, true],
      ["a user, branding", () => alice.db, () => "tenant:branding", true],
      ["a user, another user's channel", () => alice.db, () => `user:${bob.id}`, false],
      ["a user, another PC's channel", () => alice.db, () => `device:${bob.deviceId}`, false],
      ["a user, the channel of a PC where the same person is signed in too", () => alice.db, () => `device:${aliceElsewhere.deviceId}`, false],
      ["a user, the Administrators' feed", () => alice.db, () => "admin:notifications", false],
      ["a user, a channel of no kind", () => alice.db, () => `user:${alice.id}:extra`, false],
      ["an Administrator, the feed", () => admin.db, () => "admin:notifications", true],
      ["an Administrator, own user channel", () => admin.db, () => `user:${admin.id}`, true],
      ["an Administrator, own PC's channel", () => admin.db, () => `device:${admin.deviceId}`, true],
      ["an Administrator, branding", () => admin.db, () => "tenant:branding", true],
      ["an Administrator, a user's channel", () => admin.db, () => `user:${alice.id}`, false],
      ["an Administrator, a user's PC", () => admin.db, () => `device:${alice.deviceId}`, false],
      ["a backup Administrator, the feed", () => backup.db, () => "admin:notifications", true],
      ["nobody signed in, branding", () => anon, () => "tenant:branding", false],
      ["nobody signed in, a user's channel", () => anon, () => `user:${alice.id}`, false],
    ];
    for (const [what, db, topic, allowed] of cases) {
      await t.test(what, async () => {
        const { channel, status, error } = await join(db(), topic());
        await db().removeChannel(channel);
        if (allowed) {
          assert.equal(status, "SUBSCRIBED", error?.message);
        } else {
          assert.equal(status, "CHANNEL_ERROR");
          assert.match(String(error?.message), /^Unauthorized: You do not have permissions to read from this Channel topic/);
        }
      });
    }
  });

  test("a session that ended may join none of its channels", async () => {
    const leaving = await member();
    assert.equal((await leaving.db.rpc("log_session_end", { p_event: "logout" })).error, null);
    for (const topic of [`user:${leaving.id}`, `device:${leaving.deviceId}`, "tenant:branding"]) {
      const { channel, status } = await join(leaving.db, topic);
      await leaving.db.removeChannel(channel);
      assert.equal(status, "CHANNEL_ERROR", topic);
    }
  });

  test("a joined channel stays open with each new token of a live session, and closes at the first one after the session ended", async () => {
    const person = await createPerson(server);
    const pc = await registeredPc(server);
    const { session } = await signIn(server, pc, person);
    let token = session.access_token;
    const db = createClient(server.url, server.platform.publishableKey, {
      accessToken: async () => token,
      realtime: { transport: WebSocket as never },
    });
    clients.push(db);
    let refreshToken = session.refresh_token;
    /** A new access token of the same session, as the interface's automatic refresh gets it. */
    const refreshed = async () => {
      const response = await fetch(`${server.url}/auth/v1/token?grant_type=refresh_token`, {
        method: "POST",
        headers: { apikey: server.platform.publishableKey, "content-type": "application/json" },
        body: JSON.stringify({ refresh_token: refreshToken }),
      });
      const body = await response.json();
      assert.equal(response.status, 200, JSON.stringify(body));
      assert.equal(claimsOf(body.access_token).session_id, claimsOf(session.access_token).session_id);
      refreshToken = body.refresh_token;
      token = body.access_token;
      await db.realtime.setAuth();
    };

    await db.realtime.setAuth();
    const statuses = new Inbox<string>();
    const heard = new Inbox<Broadcast>();
    const channel = db.channel(`user:${person.id}`, { config: { private: true } });
    channel.on("broadcast", { event: "*" }, (message) => heard.take(message as never));
    channel.subscribe((status) => statuses.take(status));
    await statuses.next((status) => status === "SUBSCRIBED");

    await refreshed();
    await serverBroadcast(`user:${person.id}`, "force_logout", { reason: "first" });
    await heard.next();
    assert.deepEqual(statuses.items, ["SUBSCRIBED"], "a live session's new token keeps the channel");

    assert.equal((await db.rpc("log_session_end", { p_event: "logout" })).error, null);
    await refreshed();
    await statuses.next((status) => status === "CHANNEL_ERROR" || status === "CLOSED");
    await db.removeChannel(channel);
  });

  test("the server's broadcasts reach the channels they are sent to, and only those", async () => {
    const own = await listening(alice.db, `user:${alice.id}`);
    const pc = await listening(alice.db, `device:${alice.deviceId}`);
    const branding = await listening(alice.db, "tenant:branding");
    const bobsOwn = await listening(bob.db, `user:${bob.id}`);
    const bobsBranding = await listening(bob.db, "tenant:branding");

    await serverBroadcast(`user:${alice.id}`, "force_logout", { reason: "admin" });
    await serverBroadcast(`device:${alice.deviceId}`, "force_logout", { reason: "released" });
    await serverBroadcast("tenant:branding", "branding_changed", { logoVersion: 2 });
    // As the database functions send (release_device): realtime.send in the transaction.
    await server.query("select realtime.send($1::jsonb, 'force_logout', $2, true)", [JSON.stringify({ reason: "disabled" }), `user:${alice.id}`]);
    // Last, so whatever was sent to Bob before it has arrived when it does.
    await serverBroadcast(`user:${bob.id}`, "force_logout", { reason: "last" });

    await own.heard.next((m) => m.payload.reason === "disabled");
    await bobsOwn.heard.next();
    await bobsBranding.heard.next();
    const summary = (heard: Inbox<Broadcast>) => heard.items.map((m) => [m.event, m.payload]);
    assert.deepEqual(summary(own.heard), [["force_logout", { reason: "admin" }], ["force_logout", { reason: "disabled" }]]);
    assert.deepEqual(summary(pc.heard), [["force_logout", { reason: "released" }]]);
    assert.deepEqual(summary(branding.heard), [["branding_changed", { logoVersion: 2 }]]);
    assert.deepEqual(summary(bobsBranding.heard), [["branding_changed", { logoVersion: 2 }]]);
    assert.deepEqual(summary(bobsOwn.heard), [["force_logout", { reason: "last" }]]);
    for (const c of [own, pc, branding]) await alice.db.removeChannel(c.channel);
    for (const c of [bobsOwn, bobsBranding]) await bob.db.removeChannel(c.channel);
  });

  test("an Administrator releasing a PC signs out the app on it through its device channel, as the session ends", async () => {
    const staff = await member();
    const onPc = await listening(staff.db, `device:${staff.deviceId}`);
    const own = await listening(staff.db, `user:${staff.id}`);
    const released = await server.call("device-manage", {
      bearer: admin.token,
      body: { action: "release", deviceId: staff.deviceId, reason: "PC sent for repair" },
    });
    assert.equal(released.status, 200, JSON.stringify(released.body));
    assert.deepEqual((await onPc.heard.next()).payload, { reason: "released" });
    assert.equal(onPc.heard.items.length, 1);
    assert.deepEqual(own.heard.items, [], "the person's other PCs are not told");
    for (const c of [onPc, own]) await staff.db.removeChannel(c.channel);
  });

  test("a signed-in person cannot send on these channels: the server alone speaks there", async () => {
    const sender = await listening(alice.db, "tenant:branding", { broadcast: { ack: true } });
    const senderOwn = await listening(alice.db, `user:${alice.id}`, { broadcast: { ack: true } });
    const hearer = await listening(bob.db, "tenant:branding");
    const adminFeed = await listening(admin.db, "admin:notifications", { broadcast: { ack: true } });
    const adminHearer = await listening(clientWith(admin.token), "admin:notifications");

    const sends: [string, RealtimeChannel, string][] = [
      ["a user, branding", sender.channel, "branding_changed"],
      ["a user, own channel", senderOwn.channel, "force_logout"],
      ["an Administrator, the feed", adminFeed.channel, "notification"],
    ];
    for (const [who, channel, event] of sends) {
      assert.equal(await channel.send({ type: "broadcast", event, payload: { forged: true } }), "error", who);
    }
    await serverBroadcast("tenant:branding", "branding_changed", { logoVersion: 3 });
    await serverBroadcast("admin:notifications", "ping", { n: 1 });
    await hearer.heard.next();
    await adminHearer.heard.next();
    assert.deepEqual(hearer.heard.items.map((m) => m.payload), [{ logoVersion: 3 }]);
    assert.deepEqual(adminHearer.heard.items.map((m) => m.payload), [{ n: 1 }]);
    for (const c of [sender, senderOwn]) await alice.db.removeChannel(c.channel);
    await bob.db.removeChannel(hearer.channel);
    await admin.db.removeChannel(adminFeed.channel);
  });

  test("the Administrators' feed hears new notifications; a user subscribed to them hears none", async () => {
    interface Change {
      eventType: string;
      new: Record<string, unknown>;
    }
    const subscribe = async (db: SupabaseClient, topic: string) => {
      const changes = new Inbox<Change>();
      const { channel, status, error } = await join(db, topic, (c) =>
        c.on("postgres_changes" as never, { event: "INSERT", schema: "public", table: "notifications" }, (change: Change) =>
          changes.take(change)));
      assert.equal(status, "SUBSCRIBED", `${topic}: ${error?.message}`);
      return { channel, changes };
    };
    const feed = await subscribe(admin.db, "admin:notifications");
    const watcher = await member();
    const watched = await subscribe(watcher.db, `user:${watcher.id}`);

    // A user's fifth wrong Level-2 password locks uploads, which notifies.
    const locked = await member();
    let answer;
    for (let attempt = 1; attempt <= 5; attempt += 1) {
      answer = await server.call("verify-level2", { bearer: locked.token, body: { password: "not the Level-2 password" } });
    }
    assert.equal(answer!.body.error?.code, "LEVEL2_LOCKED", JSON.stringify(answer!.body));
    const lockout = await feed.changes.next((c) => c.new.type === "level2_locked");
    assert.equal(lockout.new.ref_id, locked.id);
    assert.equal(lockout.new.title, "Uploads locked");
    assert.equal(lockout.new.read_at, null);

    // As the server raises one in any of its functions.
    const [{ id }] = await server.query("select private.raise_notification('upload', 'New upload', 'SOP-12.pdf', 'upload_log', gen_random_uuid()::text) as id");
    const upload = await feed.changes.next((c) => c.new.id === id);
    assert.equal(upload.eventType, "INSERT");
    assert.deepEqual(feed.changes.items.map((c) => c.new.type), ["level2_locked", "upload"]);

    // A change is checked for every subscriber before any hears it, so the
    // user's subscription has passed on both by now: it heard neither.
    assert.deepEqual(watched.changes.items, []);
    // Made an Administrator, the same subscription hears the next one: the
    // row rules decided, not a subscription that never worked.
    await server.query("update public.profiles set role = 'admin', domain_id = null where id = $1", [watcher.id]);
    const [{ id: next }] = await server.query("select private.raise_notification('upload', 'New upload', 'SOP-13.pdf') as id");
    await watched.changes.next((c) => c.new.id === next);
    assert.deepEqual(watched.changes.items.map((c) => c.new.id), [next]);
    await admin.db.removeChannel(feed.channel);
    await watcher.db.removeChannel(watched.channel);
  });
});
