// Realtime on the platform, as the application reaches it: over HTTPS and a
// secure web socket, with users signed in by the auth service and
// supabase-js's realtime client. Private channels are authorised by the
// policies on realtime.messages; broadcasts come from SQL and the HTTP API;
// database changes reach only subscribers who may read the rows.

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";
import type { SupabaseClient } from "@supabase/supabase-js";

import type { Platform } from "../src/platform.ts";
import {
  broadcastsOf, closed, disconnectAll, frameInbox, Inbox, opened, rawSocket, realtimeClient, statusesOf, subscribed,
  tokenClient,
} from "./realtime_support.ts";
import { caFetch, platformClient, startTestPlatform } from "./support.ts";

const PASSWORD = "first-password-1";

// A user hears and sends on user:<own id>; every signed-in user hears
// room:lobby, where only its host (named in lobby_host) may send. Notes are
// read by their owner alone and are published for database changes.
const FIXTURE = `
create table public.lobby_host (user_id uuid primary key);
grant select on public.lobby_host to authenticated;

create policy "hear own channel or the lobby" on realtime.messages for select to authenticated
  using ((select realtime.topic()) in ('user:' || auth.uid()::text, 'room:lobby'));
create policy "send on own channel, or in the lobby as its host" on realtime.messages for insert to authenticated
  with check ((select realtime.topic()) = 'user:' || auth.uid()::text
              or ((select realtime.topic()) = 'room:lobby' and exists (select 1 from public.lobby_host where user_id = auth.uid())));

create table public.notes (
  id bigint generated always as identity primary key,
  owner uuid not null,
  body text not null
);
alter table public.notes enable row level security;
create policy "owners read their notes" on public.notes for select to authenticated using (owner = auth.uid());
alter publication supabase_realtime add table public.notes;

create table public.unpublished (id int primary key);
`;

let platform: Platform;
const clients: SupabaseClient[] = [];
let alice: { id: string; email: string };
let bob: { id: string; email: string };

before(async () => {
  platform = await startTestPlatform();
  await platform.query(FIXTURE);
  const admin = platformClient(platform, platform.secretKey);
  const newUser = async (email: string) => {
    const { data, error } = await admin.auth.admin.createUser({ email, password: PASSWORD, email_confirm: true });
    assert.equal(error, null);
    return { id: data.user!.id, email };
  };
  alice = await newUser("alice@users.invalid");
  bob = await newUser("bob@users.invalid");
  await platform.query("insert into public.lobby_host values ($1)", [alice.id]);
});

after(async () => {
  await disconnectAll(clients);
  await platform?.close();
});

/** A client signed in as `user` (or nobody), its token handed to realtime before any join, as the platform's guide asks. */
async function clientOf(user?: { email: string }): Promise<SupabaseClient> {
  const client = realtimeClient(platform.url, platform.publishableKey, platform.caPem);
  clients.push(client);
  if (user) {
    const { error } = await client.auth.signInWithPassword({ email: user.email, password: PASSWORD });
    assert.equal(error, null);
  }
  await client.realtime.setAuth();
  return client;
}

/** A client whose realtime presents `token` as is. */
async function clientWithToken(token: string): Promise<SupabaseClient> {
  const client = tokenClient(platform.url, platform.publishableKey, () => token, { caPem: platform.caPem });
  clients.push(client);
  await client.realtime.setAuth();
  return client;
}

const send = (event: string, topic: string, payload: object, isPrivate = true) =>
  platform.query("select realtime.send($1::jsonb, $2, $3, $4)", [JSON.stringify(payload), event, topic, isPrivate]);

describe("private channels", () => {
  test("a user joins its own channel and hears a realtime.send made after it joined", async () => {
    const channel = (await clientOf(alice)).channel(`user:${alice.id}`, { config: { private: true } });
    const heard = broadcastsOf(channel, "force_logout");
    assert.equal((await subscribed(channel)).status, "SUBSCRIBED");

    await send("force_logout", `user:${alice.id}`, { reason: "admin" });

    assert.deepEqual((await heard.next()).payload, { reason: "admin" });
  });

  test("joins the policies do not allow are refused with the platform's reason", async (t) => {
    const unauthorized = (topic: string) => new RegExp(`^Unauthorized: You do not have permissions to read from this Channel topic: ${topic}$`);
    const cases = [
      { name: "another user's channel", client: () => clientOf(alice), topic: () => `user:${bob.id}`, reason: unauthorized },
      { name: "nobody signed in (the publishable key)", client: () => clientOf(), topic: () => `user:${alice.id}`, reason: unauthorized },
      {
        name: "a token with a forged signature",
        client: async () => {
          const { data } = await (await clientOf(alice)).auth.getSession();
          return clientWithToken(data.session!.access_token.slice(0, -6) + "AAAAAA");
        },
        topic: () => `user:${alice.id}`,
        reason: () => /^InvalidJWTToken/,
      },
    ];
    for (const { name, client, topic, reason } of cases) {
      await t.test(name, async () => {
        const channel = (await client()).channel(topic(), { config: { private: true } });
        const { status, error } = await subscribed(channel);
        assert.equal(status, "CHANNEL_ERROR");
        assert.match(String(error?.message), reason(topic()));
        await channel.unsubscribe();
      });
    }
  });

  test("a private message never reaches the public channel of the same name, nor the reverse", async () => {
    const topic = `user:${alice.id}`;
    const privateChannel = (await clientOf(alice)).channel(topic, { config: { private: true } });
    const publicChannel = (await clientOf()).channel(topic);
    const heardPrivately = broadcastsOf(privateChannel);
    const heardPublicly = broadcastsOf(publicChannel);
    assert.equal((await subscribed(privateChannel)).status, "SUBSCRIBED");
    assert.equal((await subscribed(publicChannel)).status, "SUBSCRIBED");

    await send("secret", topic, { n: 1 }, true);
    await send("open", topic, { n: 2 }, false);
    await send("secret", topic, { n: 3 }, true);

    // Delivery follows commit order: once the last message is in, the earlier ones would be too.
    await heardPrivately.next((m) => m.payload.n === 3);
    await heardPublicly.next((m) => m.event === "open");
    assert.deepEqual(heardPublicly.items.map((m) => m.payload.n), [2]);
    assert.deepEqual(heardPrivately.items.map((m) => m.payload.n), [1, 3]);
  });

  test("a client's broadcast on a private channel needs the insert policy", async () => {
    const config = { private: true, broadcast: { ack: true } };
    const host = (await clientOf(alice)).channel("room:lobby", { config });
    const guest = (await clientOf(bob)).channel("room:lobby", { config });
    const heardByHost = broadcastsOf(host);
    const heardByGuest = broadcastsOf(guest);
    assert.equal((await subscribed(host)).status, "SUBSCRIBED");
    assert.equal((await subscribed(guest)).status, "SUBSCRIBED");

    assert.equal(await guest.send({ type: "broadcast", event: "chat", payload: { from: "bob" } }), "error");
    assert.equal(await host.send({ type: "broadcast", event: "chat", payload: { from: "alice" } }), "ok");

    assert.deepEqual((await heardByGuest.next()).payload, { from: "alice" });
    assert.deepEqual(heardByHost.items, [], "the host hears neither itself nor the refused guest");
  });

  test("a new access token is checked again: a refreshed one keeps the channel, another user's closes it", async () => {
    const client = await clientOf(alice);
    const channel = client.channel(`user:${alice.id}`, { config: { private: true } });
    const heard = broadcastsOf(channel);
    const statuses = statusesOf(channel);
    await statuses.next((s) => s === "SUBSCRIBED");

    assert.equal((await client.auth.refreshSession()).error, null);
    await client.realtime.setAuth();
    await send("still_here", `user:${alice.id}`, {});
    await heard.next((m) => m.event === "still_here");

    assert.equal((await client.auth.signInWithPassword({ email: bob.email, password: PASSWORD })).error, null);
    await client.realtime.setAuth();
    await statuses.next((s) => s === "CLOSED");
  });
});

describe("the broadcast API", () => {
  test("the secret key sends to private channels; other callers and bad bodies are refused", async () => {
    const channel = (await clientOf(bob)).channel(`user:${bob.id}`, { config: { private: true } });
    const heard = broadcastsOf(channel);
    assert.equal((await subscribed(channel)).status, "SUBSCRIBED");
    const { data } = await (await clientOf(bob)).auth.getSession();
    const message = { topic: `user:${bob.id}`, event: "branding_changed", payload: { v: 2 }, private: true };
    const post = (body: unknown, headers: Record<string, string>) =>
      caFetch(platform.caPem)(`${platform.url}/realtime/v1/api/broadcast`, {
        method: "POST",
        headers: { "content-type": "application/json", ...headers },
        body: typeof body === "string" ? body : JSON.stringify(body),
      });

    const refusals: Array<[string, unknown, Record<string, string>, number]> = [
      ["no key", { messages: [message] }, {}, 401],
      ["the publishable key with a user's token", { messages: [message] }, { apikey: platform.publishableKey, authorization: `Bearer ${data.session!.access_token}` }, 403],
      ["a body that is not JSON", "{not json", { apikey: platform.secretKey }, 400],
      ["a message without a topic", { messages: [{ ...message, topic: "" }] }, { apikey: platform.secretKey }, 400],
      ["no list of messages", { messages: "all" }, { apikey: platform.secretKey }, 400],
    ];
    for (const [name, body, headers, status] of refusals) {
      const response = await post(body, headers);
      assert.equal(response.status, status, name);
      assert.equal(typeof (await response.json()).message, "string", name);
    }

    assert.equal((await post({ messages: [message] }, { apikey: platform.secretKey })).status, 202);
    assert.deepEqual((await heard.next()).payload, { v: 2 });
    assert.equal(heard.items.length, 1, "no refused request got through");
  });
});

describe("database changes", () => {
  interface Change {
    eventType: string;
    new: Record<string, unknown>;
    old: Record<string, unknown>;
  }

  async function watchNotes(user: { email: string }, event: "*" | "INSERT" | "UPDATE" | "DELETE" = "*", filter?: string) {
    const changes = new Inbox<Change>();
    const channel = (await clientOf(user))
      .channel(`notes:${randomUUID()}`)
      .on("postgres_changes" as never, { event, schema: "public", table: "notes", filter }, (change: Change) => changes.take(change));
    const { status, error } = await subscribed(channel);
    assert.equal(status, "SUBSCRIBED", error?.message);
    return changes;
  }

  const insertNote = async (owner: string, body: string) =>
    Number((await platform.query<{ id: string }>("insert into public.notes (owner, body) values ($1, $2) returning id", [owner, body]))[0].id);

  test("inserts, updates and deletes arrive only for rows the subscriber may read, as each change left them", async () => {
    const heardByAlice = await watchNotes(alice);
    const heardByBob = await watchNotes(bob);

    const bobsNote = await insertNote(bob.id, "bob's");
    const alicesNote = await insertNote(alice.id, "alice's");
    await platform.query("update public.notes set body = 'edited' where id = any($1)", [[bobsNote, alicesNote]]);
    await platform.query("delete from public.notes where id = any($1)", [[bobsNote, alicesNote]]);

    await heardByAlice.next((c) => c.eventType === "DELETE");
    await heardByBob.next((c) => c.eventType === "DELETE");
    const summary = (changes: Change[]) => changes.map((c) => [c.eventType, c.new.id ?? c.old.id, c.new.body]);
    assert.deepEqual(summary(heardByAlice.items), [
      ["INSERT", alicesNote, "alice's"],
      ["UPDATE", alicesNote, "edited"],
      ["DELETE", alicesNote, undefined],
    ]);
    assert.deepEqual(summary(heardByBob.items), [
      ["INSERT", bobsNote, "bob's"],
      ["UPDATE", bobsNote, "edited"],
      ["DELETE", bobsNote, undefined],
    ]);
    assert.deepEqual(heardByAlice.items[2].old, { id: alicesNote }, "a deleted row of a table with row security shows its key only");
  });

  test("a filter and an event narrow what arrives; a row larger than a notification still arrives", async () => {
    const first = await insertNote(alice.id, "first");
    const updatesOfFirst = await watchNotes(alice, "UPDATE", `id=eq.${first}`);
    const inserts = await watchNotes(alice, "INSERT");

    const large = "x".repeat(20_000); // pg_notify carries at most 8000 bytes
    await insertNote(alice.id, large);
    await platform.query("update public.notes set body = 'changed' where owner = $1", [alice.id]);
    const marker = await insertNote(alice.id, "last");

    await inserts.next((c) => c.new.id === marker);
    assert.equal((await updatesOfFirst.next()).new.id, first);
    assert.deepEqual(inserts.items.map((c) => c.new.body), [large, "last"], "updates do not reach an INSERT subscription");
    assert.equal(updatesOfFirst.items.length, 1, "updates of other rows do not pass the filter");
  });

  test("subscriptions the database cannot serve are refused at join", async (t) => {
    const cases = [
      { name: "a table outside the publication", table: "unpublished", filter: undefined, reason: /^Unable to subscribe to changes/ },
      { name: "a table that does not exist", table: "nowhere", filter: undefined, reason: /does not exist/ },
      { name: "a filter on an unknown column", table: "notes", filter: "colour=eq.red", reason: /no column "colour"/ },
      { name: "a filter value of the wrong type", table: "notes", filter: "id=eq.abc", reason: /^Error parsing `filter` params/ },
      { name: "an unreadable filter", table: "notes", filter: "id=wat.1", reason: /unknown filter operator/ },
    ];
    for (const { name, table, filter, reason } of cases) {
      await t.test(name, async () => {
        const channel = (await clientOf(alice))
          .channel(`bad:${randomUUID()}`)
          .on("postgres_changes" as never, { event: "*", schema: "public", table, filter }, () => undefined);
        const { status, error } = await subscribed(channel);
        assert.equal(status, "CHANNEL_ERROR");
        assert.match(String(error?.message), reason);
        await channel.unsubscribe();
      });
    }
  });
});

describe("the socket", () => {
  const socketTo = (query: Record<string, string>) => rawSocket(platform.url, { apikey: platform.publishableKey, vsn: "2.0.0", ...query }, platform.caPem);

  test("only the project's keys and known protocol versions open a socket", async (t) => {
    const cases: Array<[string, Record<string, string>, number]> = [
      ["an unknown key", { apikey: "sb_publishable_not_ours" }, 403],
      ["no key", { apikey: "" }, 401],
      ["an unknown protocol version", { vsn: "9.9.9" }, 400],
    ];
    for (const [name, query, status] of cases) {
      await t.test(name, async () => {
        await assert.rejects(opened(socketTo(query)), new RegExp(`refused with ${status}`));
      });
    }
    const accepted = socketTo({ apikey: platform.secretKey });
    await opened(accepted);
    accepted.close();
  });

  test("garbage frames close only their own socket; events the server cannot take are answered", async () => {
    const bystander = (await clientOf(alice)).channel(`user:${alice.id}`, { config: { private: true } });
    const heard = broadcastsOf(bystander);
    assert.equal((await subscribed(bystander)).status, "SUBSCRIBED");

    const garbage: Array<[string, string | Buffer]> = [
      ["text that is not JSON", "not json"],
      ["an array that is not a message", "[1, 2]"],
      ["a message without a topic", '["1", "1", "", "phx_join", {}]'],
      ["a binary frame of no known kind", Buffer.from([9, 9, 9])],
      ["a binary broadcast shorter than its header", Buffer.from([3, 200, 0, 0, 0, 0, 1])],
    ];
    for (const [name, frame] of garbage) {
      const socket = socketTo({});
      await opened(socket);
      const closing = closed(socket);
      socket.send(frame);
      assert.equal((await closing).code, 1007, name);
    }

    const socket = socketTo({});
    const frames = frameInbox(socket);
    await opened(socket);
    socket.send(JSON.stringify([null, "1", "realtime:nowhere", "broadcast", { event: "x", payload: {} }]));
    socket.send(JSON.stringify([null, "2", "lobby", "phx_join", {}]));
    socket.send(JSON.stringify(["3", "3", "realtime:x", "presence", { type: "presence", event: "track" }]));
    socket.send(JSON.stringify([null, "4", "phoenix", "heartbeat", {}]));
    const replyTo = async (ref: string) => (await frames.next((f) => f[1] === ref))[4];
    assert.deepEqual(await replyTo("1"), { status: "error", response: { reason: "unmatched topic" } });
    assert.deepEqual(await replyTo("2"), { status: "error", response: { reason: "unmatched topic" } });
    assert.deepEqual(await replyTo("3"), { status: "error", response: { reason: "presence is not supported by this server" } });
    assert.deepEqual(await replyTo("4"), { status: "ok", response: {} });
    socket.close();

    await send("after_garbage", `user:${alice.id}`, {});
    await heard.next((m) => m.event === "after_garbage");
  });
});
