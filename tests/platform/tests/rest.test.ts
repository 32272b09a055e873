// The Data API against a real database through supabase-js's query builder:
// row rules per role, filters, order, ranges and counts, serialisation,
// function calls, writes refused by the database, and hostile input.
// Run: scripts/with_test_postgres.sh node --import tsx --test tests/platform/tests/rest.test.ts

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { startRestFixture, type RestFixture } from "./rest_fixture.ts";

const ADA = "11111111-1111-4111-8111-111111111111";
const BO = "22222222-2222-4222-8222-222222222222";

// Ada owns notes 1..250, Bo owns 1001..1003; the rule "own rows" lets each
// signed-in user read only their own. The API roles may not write notes.
const SCHEMA = `
insert into auth.users (id, email) values ('${ADA}', 'ada@example.com'), ('${BO}', 'bo@example.com');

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
select g, '${ADA}', 'note ' || g, g * 1.5, case when g % 10 = 0 then null else g % 7 end,
       timestamptz '2024-03-01 10:00:00+00' + g * interval '1 minute', jsonb_build_object('n', g), array['t' || (g % 3)]
  from generate_series(1, 250) g;
insert into public.notes values
  (1001, '${BO}', '50% off', 12.50, 1, '2024-03-01 10:00:00+00', '{"kind": "sale", "level": 2}', '{sale,red}'),
  (1002, '${BO}', '500 off', 3, 2, '2024-03-02 10:00:00.123456+00', null, '{}'),
  (1003, '${BO}', 'plain, "quoted" (x)', null, null, '2024-03-03 10:00:00+00', '[1, 2]', null);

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
let ada: SupabaseClient;
let bo: SupabaseClient;

// Node 20 has no WebSocket of its own; the clients never open one here.
const clientOptions = { auth: { persistSession: false, autoRefreshToken: false }, realtime: { transport: WebSocket as never } };
const userClient = (token: string) => createClient(fixture.url, fixture.publishableKey, { ...clientOptions, accessToken: async () => token });

/** A raw request, for what the query builder cannot send or hides. */
function raw(path: string, init: RequestInit & { key?: string; token?: string } = {}) {
  const headers = new Headers(init.headers);
  headers.set("apikey", init.key ?? fixture.publishableKey);
  if (init.token) headers.set("Authorization", `Bearer ${init.token}`);
  return fetch(`${fixture.url}/rest/v1/${path}`, { ...init, headers });
}

before(async () => {
  fixture = await startRestFixture(SCHEMA, { statementTimeoutMs: 1000, maxBodyBytes: 64 * 1024, maxUrlBytes: 4096 });
  anon = createClient(fixture.url, fixture.publishableKey, clientOptions);
  service = createClient(fixture.url, fixture.secretKey, clientOptions);
  ada = userClient(await fixture.tokenFor(ADA));
  bo = userClient(await fixture.tokenFor(BO));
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
      assert.deepEqual([...new Set((data as { owner: string }[]).map((row) => row.owner))].sort(), owners, name);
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
