// The Data API on the platform, through supabase-js's query builder: row
// rules per role, filters, order, ranges and counts, serialisation, function
// calls, writes refused by the database, and hostile input.
// Run: scripts/with_test_postgres.sh node --import tsx --test tests/platform/tests/rest.test.ts

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import type { SupabaseClient } from "@supabase/supabase-js";
import { startRestFixture, type RestFixture, type SignedInUser } from "./rest_fixture.ts";

const ADA_ID = "(select id from auth.users where email = 'ada@example.com')";
const BO_ID = "(select id from auth.users where email = 'bo@example.com')";

// Ada owns notes 1..250, Bo owns 1001..1003; the rule "own rows" lets each
// signed-in user read only their own. The API roles may not write notes.
const SCHEMA = `
create table public.notes (
  id bigint primary key,
  owner uuid not null references auth.users (id),
  title text not null,
  amount numeric(10, 2),
  rank int,
  created_at timestamptz not null,
  meta jsonb,
  tags text[]
);
alter table public.notes enable row level security;
create policy "own rows" on public.notes for select to authenticated using (owner = auth.uid());
revoke all on public.notes from anon, authenticated;
grant select on public.notes to anon, authenticated;

insert into public.notes
select g, ${ADA_ID}, 'note ' || g, g * 1.5, case when g % 10 = 0 then null else g % 7 end,
       timestamptz '2024-03-01 10:00:00+00' + g * interval '1 minute', jsonb_build_object('n', g), array['t' || (g % 3)]
  from generate_series(1, 250) g;
insert into public.notes values
  (1001, ${BO_ID}, '50% off', 12.50, 1, '2024-03-01 10:00:00+00', '{"kind": "sale", "level": 2}', '{sale,red}'),
  (1002, ${BO_ID}, '500 off', 3, 2, '2024-03-02 10:00:00.123456+00', null, '{}'),
  (1003, ${BO_ID}, 'plain, "quoted" (x)', null, null, '2024-03-03 10:00:00+00', '[1, 2]', null);

create table public.vault_notes (id int primary key, body text);
revoke all on public.vault_notes from anon, authenticated;

create table public.counters (n int);
grant all on public.counters to anon, authenticated;

create function public.note_total() returns bigint stable language sql
  as $$ select count(*) from public.notes $$;
create function public.notes_above(p_min numeric default 0) returns setof public.notes stable language sql
  as $$ select * from public.notes where amount > p_min $$;
create function public.note_by_id(p_id bigint) returns public.notes stable language sql
  as $$ select * from public.notes where id = p_id $$;
create function public.ranks(p_upto int) returns setof int immutable language sql
  as $$ select generate_series(1, p_upto) $$;
create function public.sum_all(variadic p_values int[]) returns int immutable language sql
  as $$ select sum(v)::int from unnest(p_values) v $$;
create function public.echo(jsonb) returns jsonb immutable language sql as $$ select $1 $$;
create function public.caller() returns jsonb stable language sql as $$
  select jsonb_build_object('user', current_user, 'uid', auth.uid(), 'role', auth.role(),
    'method', current_setting('request.method', true), 'path', current_setting('request.path', true),
    'probe', current_setting('request.headers', true)::jsonb ->> 'x-probe')
$$;
create function public.count_up() returns int volatile language sql
  as $$ insert into public.counters values (1); select count(*)::int from public.counters $$;
create function public.retitle(p_id bigint, p_title text) returns void volatile language sql
  as $$ update public.notes set title = p_title where id = p_id $$;
create function public.refuse() returns void language plpgsql as $$
begin
  raise exception 'I refuse' using detail = 'Pretty simple', hint = 'There is nothing you can do.';
end $$;
create function public.slow() returns void language sql as $$ select pg_sleep(2) $$;
create function public.admin_only() returns int language sql as $$ select 1 $$;
revoke execute on function public.admin_only() from public, anon, authenticated;

create schema private;
grant usage on schema private to anon, authenticated;
create function private.hidden() returns int language sql as $$ select 1 $$;
`;

let fixture: RestFixture;
let anon: SupabaseClient;
let service: SupabaseClient;
let adaUser: SignedInUser;
let ada: SupabaseClient;
let bo: SupabaseClient;
let ADA: string;
let BO: string;

/** A raw request through the gateway, for what the query builder cannot send or hides. */
function raw(path: string, init: RequestInit & { key?: string; token?: string } = {}) {
  const headers = new Headers(init.headers);
  headers.set("apikey", init.key ?? fixture.platform.publishableKey);
  if (init.token) headers.set("Authorization", `Bearer ${init.token}`);
  return fixture.fetch(`${fixture.platform.url}/rest/v1/${path}`, { ...init, headers });
}

before(async () => {
  fixture = await startRestFixture();
  adaUser = await fixture.signUp("ada@example.com");
  const boUser = await fixture.signUp("bo@example.com");
  await fixture.query(SCHEMA);
  [ADA, BO, ada, bo] = [adaUser.id, boUser.id, adaUser.client, boUser.client];
  anon = fixture.client();
  service = fixture.client(fixture.platform.secretKey);
});

after(async () => {
  await fixture?.close();
});

const ids = (data: unknown) => (data as { id: number }[]).map((row) => row.id);

describe("roles and row rules", () => {
  test("each role sees the rows its rules allow", async () => {
    const cases: [string, () => SupabaseClient, number, string[]][] = [
      ["anon sees no row", () => anon, 0, []],
      ["Ada sees her own", () => ada, 250, [ADA]],
      ["Bo sees his own", () => bo, 3, [BO]],
      ["the service role sees all", () => service, 253, [ADA, BO]],
    ];
    for (const [name, client, count, owners] of cases) {
      const { data, count: total, error } = await client().from("notes").select("owner", { count: "exact" });
      assert.equal(error, null, name);
      assert.equal(total, count, name);
      assert.deepEqual([...new Set((data as { owner: string }[]).map((row) => row.owner))].sort(), [...owners].sort(), name);
    }
  });

  test("a table without grants is refused: 401 for anon, 403 for a user", async () => {
    const cases: [() => SupabaseClient, number][] = [[() => anon, 401], [() => ada, 403]];
    for (const [client, status] of cases) {
      const { error, status: got } = await client().from("vault_notes").select("*");
      assert.equal(got, status);
      assert.equal(error?.code, "42501");
      assert.match(error?.message ?? "", /permission denied for table vault_notes/);
    }
  });
});

describe("filters", () => {
  // Over Bo's three notes (1001 "50% off", 1002 "500 off", 1003 with nulls) through the service role.
  const cases: [string, (q: any) => any, number[]][] = [
    ["eq", (q) => q.eq("rank", 2), [1002]],
    ["neq", (q) => q.neq("rank", 2), [1001]],
    ["gt and lte", (q) => q.gt("amount", 3).lte("amount", 12.5), [1001]],
    ["gte and lt", (q) => q.gte("amount", 3).lt("amount", 12.5), [1002]],
    ["in with a quoted value holding reserved characters", (q) => q.in("title", ['plain, \\"quoted\\" (x)', "500 off"]), [1002, 1003]],
    ["not in", (q) => q.not("id", "in", "(1001,1002)"), [1003]],
    ["is null", (q) => q.is("rank", null), [1003]],
    ["not is null", (q) => q.not("rank", "is", null), [1001, 1002]],
    ["like with * for %", (q) => q.like("title", "50*"), [1001, 1002]],
    ["ilike", (q) => q.ilike("title", "PLAIN%"), [1003]],
    ["or with a nested and", (q) => q.or("rank.eq.1,and(amount.lt.5,title.ilike.*00*)"), [1001, 1002]],
    ["a negated and inside an or", (q) => q.or("not.and(rank.eq.1,amount.gt.5),id.eq.1003"), [1002, 1003]],
    ["a quoted value in an or", (q) => q.or('title.eq."plain, \\"quoted\\" (x)",id.eq.1001'), [1001, 1003]],
    ["contains on an array", (q) => q.contains("tags", ["red"]), [1001]],
    ["contains on jsonb", (q) => q.contains("meta", { kind: "sale" }), [1001]],
    ["a JSON path", (q) => q.eq("meta->>kind", "sale"), [1001]],
    ["is distinct from", (q) => q.filter("rank", "isdistinct", 1), [1002, 1003]],
  ];
  for (const [name, apply, expected] of cases) {
    test(name, async () => {
      const { data, error } = await apply(service.from("notes").select("id").gte("id", 1001)).order("id");
      assert.equal(error, null);
      assert.deepEqual(ids(data), expected);
    });
  }

  test("ilike with an escaped % matches the sign itself", async () => {
    // The text "50%" searched as % text % with % escaped, as the History search sends it.
    const escaped = await bo.from("notes").select("title").ilike("title", "%50\\%%");
    assert.deepEqual(escaped.data, [{ title: "50% off" }]);
    const unescaped = await bo.from("notes").select("title").ilike("title", "%50%%").order("id");
    assert.deepEqual(unescaped.data, [{ title: "50% off" }, { title: "500 off" }]);
  });
});

describe("order, ranges and counts", () => {
  test("several orders with nulls placed, a range and an exact count of 250", async () => {
    const { data, count, status } = await ada.from("notes").select("id, rank", { count: "exact" })
      .order("rank", { ascending: false, nullsFirst: true }).order("id", { ascending: true }).range(0, 24);
    assert.equal(status, 206);
    assert.equal(count, 250);
    assert.equal(data!.length, 25);
    // Every tenth note has no rank: 25 of them come first, by id.
    assert.deepEqual(ids(data), Array.from({ length: 25 }, (_, i) => (i + 1) * 10));
    const next = await ada.from("notes").select("id, rank").order("rank", { ascending: false, nullsFirst: false }).order("id").range(0, 2);
    assert.deepEqual(next.data, [{ id: 6, rank: 6 }, { id: 13, rank: 6 }, { id: 27, rank: 6 }]);
  });

  test("Content-Range and status for each kind of page", async () => {
    const cases: [string, string, Record<string, string>, number, string][] = [
      ["a limit without a count", "notes?select=id&order=id&limit=10", {}, 200, "0-9/*"],
      ["an offset page with a count", "notes?select=id&order=id&limit=25&offset=225", { Prefer: "count=exact" }, 206, "225-249/250"],
      ["the whole set counted", "notes?select=id&id=lte.5", { Prefer: "count=exact" }, 200, "0-4/5"],
      ["nothing matches", "notes?select=id&id=gt.100000", { Prefer: "count=exact" }, 200, "*/0"],
      ["planned counts are exact", "notes?select=id&limit=1", { Prefer: "count=planned" }, 206, "0-0/250"],
      ["a Range header", "notes?select=id&order=id", { Range: "240-260", "Range-Unit": "items", Prefer: "count=exact" }, 206, "240-249/250"],
      ["past the end of a counted set", "notes?select=id&offset=300", { Prefer: "count=exact" }, 416, "*/250"],
    ];
    for (const [name, path, headers, status, range] of cases) {
      const response = await raw(path, { headers, token: adaUser.accessToken });
      assert.equal(response.status, status, name);
      assert.equal(response.headers.get("content-range"), range, name);
      if (status === 416) assert.equal((await response.json()).code, "PGRST103", name);
    }
  });

  test("a HEAD request counts without rows", async () => {
    const { data, count, status } = await ada.from("notes").select("*", { count: "exact", head: true }).is("rank", null);
    assert.equal(status, 200);
    assert.equal(count, 25);
    assert.equal(data, null);
  });
});

describe("representation", () => {
  test("rows serialise as the database writes them", async () => {
    const response = await raw("notes?select=id,amount,created_at,meta,tags&id=in.(1001,1002)&order=id", { key: fixture.platform.secretKey });
    const text = await response.text();
    const rows = await fixture.query<{ body: string }>(
      `select json_agg(row_to_json(n) order by id)::text as body
         from (select id, amount, created_at, meta, tags from public.notes where id in (1001, 1002)) n`,
    );
    assert.deepEqual(JSON.parse(text), JSON.parse(rows[0].body));
    // Numerics keep their scale, times their microseconds and zone.
    assert.match(text, /"amount":\s*12\.50/);
    assert.match(text, /"created_at":\s*"2024-03-02T10:00:00\.123456\+00:00"/);
    assert.equal(response.headers.get("content-type"), "application/json; charset=utf-8");
  });

  test("renames, casts and JSON paths in the select list", async () => {
    const { data, error } = await service.from("notes").select("ident:id, amount::text, kind:meta->>kind, meta->level").eq("id", 1001);
    assert.equal(error, null);
    assert.deepEqual(data, [{ ident: 1001, amount: "12.50", kind: "sale", level: 2 }]);
  });

  test("one row as an object, or 406 when there is not exactly one", async () => {
    const one = await bo.from("notes").select("id, title").eq("id", 1002).single();
    assert.deepEqual(one.data, { id: 1002, title: "500 off" });
    const none = await bo.from("notes").select("id").eq("id", 1).single();
    assert.equal(none.status, 406);
    assert.equal(none.error?.code, "PGRST116");
    assert.equal(none.error?.details, "The result contains 0 rows");
    const maybe = await bo.from("notes").select("id").eq("id", 1).maybeSingle();
    assert.equal(maybe.error, null);
    assert.equal(maybe.data, null);
  });

  test("what the Data API refuses to read", async () => {
    const cases: [string, () => PromiseLike<any>, number, string][] = [
      ["an embedded resource", () => service.from("notes").select("id, users(email)"), 400, "PGRST200"],
      ["an aggregate", () => service.from("notes").select("id.count()"), 400, "PGRST123"],
      ["an unknown column", () => service.from("notes").select("id, nope"), 400, "42703"],
      ["an unknown filter column", () => service.from("notes").select("id").eq("nope", 1), 400, "42703"],
      ["an unknown table", () => service.from("missing").select("*"), 404, "PGRST205"],
      ["a filter on what is not embedded", () => service.from("notes").select("id").eq("users.email", "x"), 400, "PGRST108"],
      ["an unknown operator", () => service.from("notes").select("id").filter("id", "equals", 1), 400, "PGRST100"],
      ["a malformed order", () => service.from("notes").select("id").order("id.sideways" as string), 400, "PGRST100"],
      ["a value of the wrong type", () => service.from("notes").select("id").eq("id", "one"), 400, "22P02"],
      ["another schema", () => service.schema("private").from("notes").select("id"), 406, "PGRST106"],
    ];
    for (const [name, run, status, code] of cases) {
      const { error, status: got } = await run();
      assert.equal(got, status, name);
      assert.equal(error?.code, code, name);
    }
  });
});

describe("database functions", () => {
  test("results take the shape of what the function returns", async () => {
    const cases: [string, () => PromiseLike<any>, unknown][] = [
      ["a stable scalar, row rules applied", () => ada.rpc("note_total"), 250],
      ["a stable scalar for anon", () => anon.rpc("note_total"), 0],
      ["a composite row as an object", () => bo.rpc("note_by_id", { p_id: 1002 }).select("id, title"), { id: 1002, title: "500 off" }],
      ["a set of scalars", () => anon.rpc("ranks", { p_upto: 3 }), [1, 2, 3]],
      ["a variadic argument", () => anon.rpc("sum_all", { p_values: [1, 2, 39] }), 42],
      ["a single unnamed jsonb argument takes the body", () => anon.rpc("echo", { any: ["shape", 1] }), { any: ["shape", 1] }],
      ["a set filtered, ordered and ranged", () => service.rpc("notes_above", { p_min: 370 }).select("id").order("id", { ascending: false }).limit(2),
        [{ id: 250 }, { id: 249 }]],
      ["GET with query arguments", () => anon.rpc("ranks", { p_upto: 2 }, { get: true }), [1, 2]],
      ["a void function answers no content", () => service.rpc("retitle", { p_id: 1002, p_title: "500 off" }), null],
    ];
    for (const [name, call, expected] of cases) {
      const { data, error } = await call();
      assert.equal(error, null, name);
      assert.deepEqual(data, expected, name);
    }
  });

  test("a function sees the caller, the method, the path and the headers", async () => {
    const { data } = await ada.rpc("caller").setHeader("x-probe", "probe-1");
    assert.deepEqual(data, { user: "authenticated", uid: ADA, role: "authenticated", method: "POST", path: "/rpc/caller", probe: "probe-1" });
    const viaGet = await anon.rpc("caller", {}, { get: true });
    assert.deepEqual(viaGet.data, { user: "anon", uid: null, role: "anon", method: "GET", path: "/rpc/caller", probe: null });
  });

  test("a set-returning call counts its rows", async () => {
    const { count, data } = await ada.rpc("notes_above", { p_min: 300 }, { count: "exact" }).select("id").range(0, 9);
    assert.equal(count, 50);
    assert.equal((data as unknown[]).length, 10);
  });

  test("refusals as the Data API gives them", async () => {
    const cases: [string, () => PromiseLike<any>, number, string][] = [
      ["an unknown function", () => anon.rpc("nothing_here"), 404, "PGRST202"],
      ["unknown arguments", () => anon.rpc("ranks", { p_to: 3 }), 404, "PGRST202"],
      ["a function outside the exposed schema", () => anon.rpc("hidden"), 404, "PGRST202"],
      ["a function the role may not execute, for anon", () => anon.rpc("admin_only"), 401, "42501"],
      ["a function the role may not execute, for a user", () => ada.rpc("admin_only"), 403, "42501"],
      ["a write through GET", () => anon.rpc("count_up", {}, { get: true }), 405, "25006"],
      ["a write the caller's grants refuse", () => ada.rpc("retitle", { p_id: 1, p_title: "x" }), 403, "42501"],
      ["a raised exception", () => anon.rpc("refuse"), 400, "P0001"],
      ["an argument of the wrong type", () => anon.rpc("ranks", { p_upto: "three" }), 400, "22P02"],
    ];
    for (const [name, call, status, code] of cases) {
      const { error, status: got } = await call();
      assert.equal(got, status, name);
      assert.equal(error?.code, code, name);
    }
    const raised = await anon.rpc("refuse");
    assert.deepEqual(raised.error, { code: "P0001", message: "I refuse", details: "Pretty simple", hint: "There is nothing you can do." });
    const missing = await anon.rpc("ranks", { p_to: 3 });
    assert.equal(missing.error?.message, "Could not find the function public.ranks(p_to) in the schema cache");
  });

  test("a volatile function writes through POST", async () => {
    const first = await anon.rpc("count_up");
    const second = await anon.rpc("count_up");
    assert.equal((second.data as number) - (first.data as number), 1);
  });
});

describe("writes", () => {
  const title = async (id: number) => (await fixture.query<{ title: string }>("select title from public.notes where id = $1", [id]))[0]?.title;

  test("the database refuses writes the API roles were not granted", async () => {
    const cases: [string, () => SupabaseClient, number][] = [["a user", () => ada, 403], ["anon", () => anon, 401]];
    for (const [who, client, status] of cases) {
      const attempts: [string, () => PromiseLike<any>][] = [
        ["insert", () => client().from("notes").insert({ id: 5000, owner: ADA, title: "new", created_at: "2024-01-01T00:00:00Z" })],
        ["update", () => client().from("notes").update({ title: "changed" }).eq("id", 1)],
        ["delete", () => client().from("notes").delete().eq("id", 1)],
        ["insert returning", () => client().from("notes").insert({ id: 5001, owner: ADA, title: "new", created_at: "2024-01-01T00:00:00Z" }).select()],
      ];
      for (const [what, attempt] of attempts) {
        const { error, status: got } = await attempt();
        assert.equal(got, status, `${who} ${what}`);
        assert.equal(error?.code, "42501", `${who} ${what}`);
        assert.match(error?.message ?? "", /permission denied for table notes/, `${who} ${what}`);
      }
    }
    assert.equal(await title(1), "note 1");
    const [left] = await fixture.query<{ n: number }>("select count(*)::int as n from public.notes where id >= 5000");
    assert.equal(left!.n, 0);
  });

  test("a role with the grants writes through the same endpoints", async () => {
    const inserted = await service.from("notes").insert({ id: 6000, owner: BO, title: "fresh", created_at: "2024-05-01T08:00:00Z", amount: 1.10 })
      .select("id, title, amount").single();
    assert.equal(inserted.status, 201);
    assert.deepEqual(inserted.data, { id: 6000, title: "fresh", amount: 1.1 });

    const duplicate = await service.from("notes").insert({ id: 6000, owner: BO, title: "again", created_at: "2024-05-01T08:00:00Z" });
    assert.equal(duplicate.status, 409);
    assert.equal(duplicate.error?.code, "23505");

    const minimal = await service.from("notes").insert([
      { id: 6001, owner: BO, title: "bulk a", created_at: "2024-05-01T08:00:00Z" },
      { id: 6002, owner: BO, title: "bulk b", created_at: "2024-05-01T08:00:00Z", rank: 4 },
    ]);
    assert.equal(minimal.status, 201);
    assert.equal(minimal.data, null);

    const updated = await service.from("notes").update({ title: "renamed" }).in("id", [6001, 6002]).select("id, title").order("id");
    assert.equal(updated.status, 200);
    assert.deepEqual(updated.data, [{ id: 6001, title: "renamed" }, { id: 6002, title: "renamed" }]);

    const upserted = await service.from("notes").upsert({ id: 6000, owner: BO, title: "upserted", created_at: "2024-05-01T08:00:00Z" });
    assert.equal(upserted.error, null);
    assert.equal(await title(6000), "upserted");

    const counted = await service.from("notes").delete({ count: "exact" }).gte("id", 6000);
    assert.equal(counted.status, 204);
    assert.equal(counted.count, 3);
    assert.equal(await title(6000), undefined);
  });

  test("payloads the table cannot take", async () => {
    const cases: [string, () => PromiseLike<any>, number, string][] = [
      ["an unknown column", () => service.from("notes").insert({ id: 7000, nope: 1 }), 400, "PGRST204"],
      ["a missing required value", () => service.from("notes").insert({ id: 7000 }), 400, "23502"],
      ["an unknown table", () => service.from("missing").insert({ id: 1 }), 404, "PGRST205"],
      ["a single row asked of a change of none", () => service.from("notes").update({ title: "x" }).eq("id", -1).select().single(), 406, "PGRST116"],
    ];
    for (const [name, run, status, code] of cases) {
      const { error, status: got } = await run();
      assert.equal(got, status, name);
      assert.equal(error?.code, code, name);
    }
    const notJson = await raw("notes", { method: "POST", key: fixture.platform.secretKey, body: "{not json", headers: { "Content-Type": "application/json" } });
    assert.equal(notJson.status, 400);
    assert.equal((await notJson.json()).code, "PGRST102");
  });
});

describe("hostile input", () => {
  test("injection through names, values and order is refused or harmless", async () => {
    const cases: [string, () => PromiseLike<any>, number | null][] = [
      ["a column name", () => service.from("notes").select('id,"title; drop table public.notes; --"'), 400],
      ["a filter column", () => service.from("notes").select("id").eq('id" = id or true --', 1), 400],
      ["a filter value on text", () => service.from("notes").select("id").eq("title", "x' or '1'='1"), null],
      ["a filter value on a number", () => service.from("notes").select("id").eq("id", "1 or 1=1"), 400],
      ["an in list", () => service.from("notes").select("id").in("title", ["a') or true --"]), null],
      ["an order clause", () => service.from("notes").select("id").order("id; drop table public.notes"), 400],
      ["a JSON path key", () => service.from("notes").select("id").eq("meta->>'x' or true --", "sale"), null],
      ["a function name", () => anon.rpc("ranks(1); drop table public.notes; --"), 404],
      ["an argument name", () => anon.rpc("ranks", { "p_upto\" int) --": 1 }), 404],
      ["a cast", () => service.from("notes").select("id::text; drop table public.notes"), 400],
      ["logic nested without end", () => service.from("notes").select("id").or(`${"or(".repeat(40)}id.eq.1${")".repeat(40)}`), 400],
    ];
    for (const [name, run, status] of cases) {
      const { data, error, status: got } = await run();
      if (status === null) {
        assert.equal(error, null, name);
        assert.deepEqual(data, [], name);
      } else {
        assert.equal(got, status, name);
      }
    }
    const [left] = await fixture.query<{ n: number }>("select count(*)::int as n from public.notes");
    assert.equal(left!.n, 253);
  });
});

describe("callers and limits", () => {
  test("tokens and keys the Data API refuses", async () => {
    const cases: [string, () => Promise<Response>, string | null, RegExp][] = [
      ["an expired token", async () => raw("notes?select=id", { token: await fixture.expired(adaUser.accessToken) }), "PGRST303", /^JWT expired$/],
      ["a token signed with another key", async () => raw("notes?select=id", { token: await fixture.foreign(adaUser.accessToken) }), "PGRST301", /./],
      ["a token that is not a JWT", () => raw("notes?select=id", { token: "not-a-token" }), "PGRST301", /Expected 3 parts/],
      ["an unknown API key", () => raw("notes?select=id", { key: "sb_publishable_unknown" }), null, /Invalid API key/],
      ["no API key", () => fixture.fetch(`${fixture.platform.url}/rest/v1/notes`), null, /No API key/],
    ];
    for (const [name, send, code, message] of cases) {
      const response = await send();
      const body = await response.json();
      assert.equal(response.status, 401, name);
      if (code) {
        assert.equal(body.code, code, name);
        assert.match(response.headers.get("www-authenticate") ?? "", /invalid_token/, name);
      }
      assert.match(body.message, message, name);
    }
  });

  test("bodies, addresses and statements past their limits", async () => {
    const limited = await fixture.limitedRest({ maxBodyBytes: 64 * 1024, maxUrlBytes: 4096, statementTimeoutMs: 1000 });
    const send = (path: string, init: RequestInit = {}) =>
      fetch(`${limited.url}/rest/v1/${path}`, { ...init, headers: { apikey: fixture.platform.secretKey, "Content-Type": "application/json" } });
    const cases: [string, () => Promise<Response>, number, string | null][] = [
      ["a body past the limit", () => send("notes", { method: "POST", body: JSON.stringify({ id: 8000, title: "x".repeat(70 * 1024) }) }), 413, null],
      ["an address past the limit", () => send(`notes?select=id&title=eq.${"x".repeat(5000)}`), 414, null],
      ["a statement past the time-out", () => send("rpc/slow", { method: "POST", body: "{}" }), 500, "57014"],
    ];
    for (const [name, run, status, code] of cases) {
      const response = await run();
      assert.equal(response.status, status, name);
      if (code) assert.equal((await response.json()).code, code, name);
    }
    const within = await send("notes?select=id&id=eq.1001");
    assert.deepEqual(await within.json(), [{ id: 1001 }]);
  });

  test("no request above ended in an internal error", async () => {
    assert.deepEqual(fixture.logs.filter((line) => line.startsWith("rest:")), []);
  });
});
