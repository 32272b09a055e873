// The realtime service as supabase-js's realtime client uses it, over a real
// database: private channels authorised by the policies on realtime.messages,
// broadcasts from SQL and the HTTP API, database changes filtered by the
// tables' row policies, and the socket's own rules (keys, frames, heartbeats).
//
//   scripts/with_test_postgres.sh node --import tsx --test tests/platform/tests/realtime.test.ts

import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { after, before, describe, test } from "node:test";
import type { RealtimeChannel } from "@supabase/supabase-js";
import { closed, frameInbox, Inbox, opened, startHarness, subscribed, type Harness } from "./realtime_harness.ts";

const ALICE = randomUUID();
const BOB = randomUUID();

// A user hears and sends on user:<own id>; every signed-in user hears
// room:lobby, where only Alice may send. Notes are read by their owner alone
// and are published for database changes.
const FIXTURE = `
create policy "hear own channel or the lobby" on realtime.messages for select to authenticated
  using ((select realtime.topic()) in ('user:' || auth.uid()::text, 'room:lobby'));
create policy "send on own channel, or in the lobby as its host" on realtime.messages for insert to authenticated
  with check ((select realtime.topic()) = 'user:' || auth.uid()::text
              or ((select realtime.topic()) = 'room:lobby' and auth.uid() = '${ALICE}'));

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

interface Broadcast {
  event: string;
  payload: Record<string, unknown>;
}

let harness: Harness;
let aliceToken: string;
let bobToken: string;

before(async () => {
  harness = await startHarness(FIXTURE);
  aliceToken = await harness.tokenFor(ALICE);
  bobToken = await harness.tokenFor(BOB);
});

after(async () => {
  await harness?.close();
});

function listen(channel: RealtimeChannel, event = "*"): Inbox<Broadcast> {
  const inbox = new Inbox<Broadcast>();
  channel.on("broadcast", { event }, (message) => inbox.take(message as unknown as Broadcast));
  return inbox;
}

async function send(sql: string, params: unknown[] = []): Promise<void> {
  await harness.db.query(sql, params);
}

describe("private channels", () => {
  test("a user joins its own channel and hears a realtime.send made after it joined", async () => {
    const channel = (await harness.client(() => aliceToken)).channel(`user:${ALICE}`, { config: { private: true } });
    const inbox = listen(channel, "force_logout");
    assert.equal((await subscribed(channel)).status, "SUBSCRIBED");

    await send("select realtime.send($1::jsonb, 'force_logout', $2, true)", [JSON.stringify({ reason: "admin" }), `user:${ALICE}`]);

    const message = await inbox.next();
    assert.deepEqual(message.payload, { reason: "admin" });
  });

  test("joins the policies do not allow are refused with the platform's reason", async (t) => {
    const cases = [
      { name: "another user's channel", token: () => aliceToken, topic: `user:${BOB}` },
      { name: "no user at all (the publishable key)", token: () => null, topic: `user:${ALICE}` },
      { name: "a token with a forged signature", token: () => aliceToken.slice(0, -4) + "AAAA", topic: `user:${ALICE}` },
    ];
    for (const { name, token, topic } of cases) {
      await t.test(name, async () => {
        const channel = (await harness.client(token)).channel(topic, { config: { private: true } });
        const { status, error } = await subscribed(channel);
        assert.equal(status, "CHANNEL_ERROR");
        const expected = name.includes("forged") ? /InvalidJWTToken/ : new RegExp(`Unauthorized: You do not have permissions to read from this Channel topic: ${topic}`);
        assert.match(String(error?.message), expected);
        await channel.unsubscribe();
      });
    }
  });

  test("a private message never reaches the public channel of the same name, nor the reverse", async () => {
    const topic = `user:${ALICE}`;
    const privateChannel = (await harness.client(() => aliceToken)).channel(topic, { config: { private: true } });
    const publicChannel = (await harness.client()).channel(topic);
    const privateInbox = listen(privateChannel);
    const publicInbox = listen(publicChannel);
    assert.equal((await subscribed(privateChannel)).status, "SUBSCRIBED");
    assert.equal((await subscribed(publicChannel)).status, "SUBSCRIBED");

    await send("select realtime.send('{\"n\": 1}', 'secret', $1, true)", [topic]);
    await send("select realtime.send('{\"n\": 2}', 'open', $1, false)", [topic]);

    // Delivery follows commit order: once the later message is in, the earlier one would be too.
    await publicInbox.next((m) => m.event === "open");
    await privateInbox.next((m) => m.event === "secret");
    await send("select realtime.send('{\"n\": 3}', 'secret', $1, true)", [topic]);
    await privateInbox.next((m) => m.payload.n === 3);
    assert.deepEqual(publicInbox.items.map((m) => m.event), ["open"]);
    assert.deepEqual(privateInbox.items.map((m) => m.event), ["secret", "secret"]);
  });

  test("a client's broadcast needs the insert policy", async () => {
    const hostClient = await harness.client(() => aliceToken);
    const guestClient = await harness.client(() => bobToken);
    const host = hostClient.channel("room:lobby", { config: { private: true, broadcast: { ack: true } } });
    const guest = guestClient.channel("room:lobby", { config: { private: true, broadcast: { ack: true } } });
    const hostInbox = listen(host);
    const guestInbox = listen(guest);
    assert.equal((await subscribed(host)).status, "SUBSCRIBED");
    assert.equal((await subscribed(guest)).status, "SUBSCRIBED");

    assert.equal(await guest.send({ type: "broadcast", event: "chat", payload: { from: "bob" } }), "error");
    assert.equal(await host.send({ type: "broadcast", event: "chat", payload: { from: "alice" } }), "ok");

    assert.deepEqual((await guestInbox.next()).payload, { from: "alice" });
    assert.deepEqual(hostInbox.items, [], "the host neither hears itself nor the refused guest");
  });

  test("a replaced access token is checked again, and the channel closes when it no longer qualifies", async () => {
    let token = aliceToken;
    const client = await harness.client(() => token);
    const channel = client.channel(`user:${ALICE}`, { config: { private: true } });
    const inbox = listen(channel);
    const statuses = new Inbox<string>();
    channel.subscribe((status) => statuses.take(status));
    await statuses.next((s) => s === "SUBSCRIBED");

    token = await harness.tokenFor(ALICE, 600); // a fresh token of the same user keeps the channel
    await client.realtime.setAuth();
    await send("select realtime.send('{}', 'still_here', $1, true)", [`user:${ALICE}`]);
    await inbox.next((m) => m.event === "still_here");

    token = bobToken;
    await client.realtime.setAuth();
    await statuses.next((s) => s === "CLOSED");
  });

  test("a channel closes when its token expires", async () => {
    const token = await harness.tokenFor(ALICE, 2);
    const channel = (await harness.client(() => token)).channel(`user:${ALICE}`, { config: { private: true } });
    const system = new Inbox<{ message?: string; status?: string }>();
    channel.on("system", {}, (payload) => system.take(payload));
    const statuses = new Inbox<string>();
    channel.subscribe((status) => statuses.take(status));
    await statuses.next((s) => s === "SUBSCRIBED");

    await statuses.next((s) => s === "CLOSED", 6000);
    assert.ok(system.items.some((p) => p.status === "error" && /Token has expired/.test(String(p.message))));
  });
});

describe("the broadcast API", () => {
  const post = (body: unknown, headers: Record<string, string>) =>
    fetch(`${harness.url}/realtime/v1/api/broadcast`, {
      method: "POST",
      headers: { "content-type": "application/json", ...headers },
      body: typeof body === "string" ? body : JSON.stringify(body),
    });

  test("the secret key sends to private channels; other keys and bad bodies are refused", async () => {
    const channel = (await harness.client(() => bobToken)).channel(`user:${BOB}`, { config: { private: true } });
    const inbox = listen(channel);
    assert.equal((await subscribed(channel)).status, "SUBSCRIBED");
    const message = { topic: `user:${BOB}`, event: "branding_changed", payload: { v: 2 }, private: true };

    const refusals: Array<[unknown, Record<string, string>, number]> = [
      [{ messages: [message] }, {}, 401],
      [{ messages: [message] }, { apikey: "sb_secret_wrong" }, 401],
      [{ messages: [message] }, { apikey: harness.publishableKey, authorization: `Bearer ${bobToken}` }, 403],
      ["{not json", { apikey: harness.secretKey }, 400],
      [{ messages: [{ ...message, topic: "" }] }, { apikey: harness.secretKey }, 400],
      [{ messages: "all" }, { apikey: harness.secretKey }, 400],
    ];
    for (const [body, headers, status] of refusals) {
      const response = await post(body, headers);
      assert.equal(response.status, status, `${JSON.stringify(body)} with ${Object.keys(headers)}`);
      assert.equal(typeof (await response.json()).message, "string");
    }

    assert.equal((await post({ messages: [message] }, { apikey: harness.secretKey })).status, 202);
    assert.deepEqual((await inbox.next()).payload, { v: 2 });
    assert.equal(inbox.items.length, 1, "no refused request got through");
  });
});

describe("database changes", () => {
  interface Change {
    eventType: string;
    new: Record<string, unknown>;
    old: Record<string, unknown>;
  }

  async function watchNotes(token: string, event: "*" | "INSERT" | "UPDATE" | "DELETE" = "*", filter?: string) {
    const inbox = new Inbox<Change>();
    const channel = (await harness.client(() => token))
      .channel(`notes:${randomUUID()}`)
      .on("postgres_changes" as never, { event, schema: "public", table: "notes", filter }, (change: Change) => inbox.take(change));
    const { status, error } = await subscribed(channel);
    assert.equal(status, "SUBSCRIBED", error?.message);
    return inbox;
  }

  const insertNote = async (owner: string, body: string) =>
    (await harness.db.query("insert into public.notes (owner, body) values ($1, $2) returning id", [owner, body])).rows[0].id as string;

  test("inserts, updates and deletes arrive only for rows the subscriber may read", async () => {
    const alice = await watchNotes(aliceToken);
    const bob = await watchNotes(bobToken);

    const bobsNote = await insertNote(BOB, "bob's");
    const alicesNote = await insertNote(ALICE, "alice's");
    await harness.db.query("update public.notes set body = 'edited' where id in ($1, $2)", [bobsNote, alicesNote]);
    await harness.db.query("delete from public.notes where id in ($1, $2)", [bobsNote, alicesNote]);

    await alice.next((c) => c.eventType === "DELETE");
    await bob.next((c) => c.eventType === "DELETE");
    assert.deepEqual(
      alice.items.map((c) => [c.eventType, c.new.id ?? c.old.id, c.new.body]),
      [["INSERT", Number(alicesNote), "alice's"], ["UPDATE", Number(alicesNote), "edited"], ["DELETE", Number(alicesNote), undefined]],
    );
    assert.deepEqual(bob.items.map((c) => [c.eventType, c.new.id ?? c.old.id]), [
      ["INSERT", Number(bobsNote)],
      ["UPDATE", Number(bobsNote)],
      ["DELETE", Number(bobsNote)],
    ]);
    assert.deepEqual(alice.items[2].old, { id: Number(alicesNote) }, "a deleted row of a table with row security shows its key only");
  });

  test("a filter and an event narrow what arrives; a row larger than a notification still arrives", async () => {
    const first = await insertNote(ALICE, "first");
    const updatesOfFirst = await watchNotes(aliceToken, "UPDATE", `id=eq.${first}`);
    const inserts = await watchNotes(aliceToken, "INSERT");

    const large = "x".repeat(20_000);
    await insertNote(ALICE, large);
    await harness.db.query("update public.notes set body = 'changed' where owner = $1", [ALICE]);

    assert.equal((await inserts.next()).new.body, large);
    const update = await updatesOfFirst.next();
    assert.equal(update.new.id, Number(first));
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(updatesOfFirst.items.length, 1, "updates of other rows do not pass the filter");
    assert.equal(inserts.items.length, 1, "updates do not reach an INSERT subscription");
  });

  test("subscriptions the database cannot serve are refused at join", async (t) => {
    const cases = [
      { name: "a table outside the publication", table: "unpublished", filter: undefined, reason: /Unable to subscribe/ },
      { name: "a table that does not exist", table: "nowhere", filter: undefined, reason: /does not exist/ },
      { name: "a filter on an unknown column", table: "notes", filter: "colour=eq.red", reason: /no column "colour"/ },
      { name: "a filter value of the wrong type", table: "notes", filter: "id=eq.abc", reason: /Error parsing `filter`/ },
      { name: "an unreadable filter", table: "notes", filter: "id=wat.1", reason: /unknown filter operator/ },
    ];
    for (const { name, table, filter, reason } of cases) {
      await t.test(name, async () => {
        const channel = (await harness.client(() => aliceToken))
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
  test("only the project's keys open a socket", async (t) => {
    const cases: Array<[string, Record<string, string>, number]> = [
      ["an unknown key", { apikey: "sb_publishable_not_ours" }, 403],
      ["no key", { apikey: "" }, 401],
      ["an unknown protocol version", { vsn: "9.9.9" }, 400],
    ];
    for (const [name, query, status] of cases) {
      await t.test(name, async () => {
        await assert.rejects(opened(harness.rawSocket(query)), new RegExp(`refused with ${status}`));
      });
    }
    await opened(harness.rawSocket({ apikey: harness.secretKey }));
  });

  test("garbage frames close only their own socket; bad events are answered", async () => {
    const bystander = (await harness.client(() => aliceToken)).channel(`user:${ALICE}`, { config: { private: true } });
    const heard = listen(bystander);
    assert.equal((await subscribed(bystander)).status, "SUBSCRIBED");

    const garbage: Array<string | Buffer> = [
      "not json",
      "[1, 2]",
      '{"topic": "realtime:x"}',
      '["1", "1", "", "phx_join", {}]',
      Buffer.from([9, 9, 9]),
      Buffer.from([3, 200, 0, 0, 0, 0, 1]),
    ];
    for (const frame of garbage) {
      const socket = harness.rawSocket();
      await opened(socket);
      const closing = closed(socket);
      socket.send(frame);
      assert.equal((await closing).code, 1007, `closing code for ${String(frame)}`);
    }

    const socket = harness.rawSocket();
    const frames = frameInbox(socket);
    await opened(socket);
    socket.send(JSON.stringify([null, "1", "realtime:nowhere", "broadcast", { event: "x", payload: {} }]));
    socket.send(JSON.stringify([null, "2", "lobby", "phx_join", {}]));
    socket.send(JSON.stringify([null, "3", "phoenix", "heartbeat", {}]));
    const replyTo = (ref: string) => frames.next((f) => f[1] === ref);
    assert.deepEqual((await replyTo("1"))[4], { status: "error", response: { reason: "unmatched topic" } });
    assert.deepEqual((await replyTo("2"))[4], { status: "error", response: { reason: "unmatched topic" } });
    assert.deepEqual((await replyTo("3"))[4], { status: "ok", response: {} });

    await send("select realtime.send('{}', 'after_garbage', $1, true)", [`user:${ALICE}`]);
    await heard.next((m) => m.event === "after_garbage");
  });
});

describe("socket limits", () => {
  let limited: Harness;
  before(async () => {
    limited = await startHarness("", { idleTimeoutMs: 400, maxChannelsPerSocket: 2 });
  });
  after(async () => {
    await limited?.close();
  });

  test("heartbeats keep a socket open; a silent one is closed", async () => {
    const silent = limited.rawSocket();
    const beating = limited.rawSocket();
    await Promise.all([opened(silent), opened(beating)]);
    const beatingClosed = closed(beating).then(() => "closed");
    const timer = setInterval(() => beating.send(JSON.stringify([null, "hb", "phoenix", "heartbeat", {}])), 100);
    try {
      assert.equal((await closed(silent)).reason, "heartbeat timeout");
      const outcome = await Promise.race([beatingClosed, new Promise((resolve) => setTimeout(resolve, 900, "open"))]);
      assert.equal(outcome, "open");
    } finally {
      clearInterval(timer);
    }
  });

  test("a socket joins no more channels than its limit", async () => {
    const socket = limited.rawSocket();
    const frames = frameInbox(socket);
    await opened(socket);
    for (const [ref, topic] of [["1", "realtime:a"], ["2", "realtime:b"], ["3", "realtime:c"]]) {
      socket.send(JSON.stringify([ref, ref, topic, "phx_join", { config: {} }]));
    }
    const replies = await Promise.all(["1", "2", "3"].map((ref) => frames.next((f) => f[1] === ref)));
    assert.deepEqual(
      replies.map((f) => (f[4] as { status: string }).status),
      ["ok", "ok", "error"],
    );
    assert.match(JSON.stringify(replies[2][4]), /ChannelRateLimitReached/);
  });

  test("closing the service closes its sockets", async () => {
    const socket = limited.rawSocket();
    await opened(socket);
    const closing = closed(socket);
    await limited.realtime.close();
    assert.equal((await closing).code, 1001);
  });
});
