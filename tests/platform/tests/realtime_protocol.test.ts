// The realtime wire format against realtime-js's own serializer, and the
// filters of database-change subscriptions as its filter builder writes them.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { postgresChangesFilter } from "@supabase/realtime-js";
// The serializer realtime-js encodes and decodes its frames with.
import SerializerModule from "@supabase/realtime-js/dist/module/lib/serializer.js";

import { conditionsSql, FilterError, parseFilter } from "../src/realtime/changes/filter.ts";
import { codecFor, ProtocolError } from "../src/realtime/protocol.ts";

interface ClientSerializer {
  encode(message: object, callback: (frame: string | ArrayBuffer) => string | ArrayBuffer): string | ArrayBuffer;
  decode(frame: string | ArrayBuffer, callback: (message: Record<string, unknown>) => Record<string, unknown>): Record<string, unknown>;
}
// The package's typings describe its CommonJS build; the default export is the class.
const clientSerializer = new (SerializerModule as unknown as new () => ClientSerializer)();
const encodeAsClient = (message: object) => clientSerializer.encode(message, (frame) => frame);
const decodeAsClient = (frame: string | ArrayBuffer) => clientSerializer.decode(frame, (message) => message);
const asBuffer = (frame: string | ArrayBuffer) => (typeof frame === "string" ? Buffer.from(frame) : Buffer.from(frame));

describe("protocol 2.0.0", () => {
  const codec = codecFor("2.0.0");

  test("a client's broadcast push, JSON or binary, is read as its broadcast", () => {
    const cases = [
      { payload: { n: 1, text: "grüße" }, expected: { n: 1, text: "grüße" } },
      { payload: new Uint8Array([0, 255, 7]).buffer, expected: new Uint8Array([0, 255, 7]) },
    ];
    for (const { payload, expected } of cases) {
      const frame = encodeAsClient({ join_ref: "4", ref: "9", topic: "realtime:room:ü", event: "broadcast", payload: { type: "broadcast", event: "move", payload } });
      const message = codec.decode(asBuffer(frame), typeof frame !== "string");
      assert.deepEqual(
        { ...message, payload: { ...(message.payload as object), payload: (message.payload as { payload: unknown }).payload } },
        { joinRef: "4", ref: "9", topic: "realtime:room:ü", event: "broadcast", payload: { type: "broadcast", event: "move", payload: expected } },
      );
    }
  });

  test("what the server sends is what the client reads", () => {
    const reply = { joinRef: "1", ref: "2", topic: "realtime:a", event: "phx_reply", payload: { status: "ok", response: {} } };
    assert.deepEqual(decodeAsClient(codec.encode(reply)), { join_ref: "1", ref: "2", topic: "realtime:a", event: "phx_reply", payload: reply.payload });

    const binary = codec.encodeBinaryBroadcast("realtime:room:ü", "frame", new Uint8Array([1, 2, 3]))!;
    const decoded = decodeAsClient(binary.buffer.slice(binary.byteOffset, binary.byteOffset + binary.byteLength) as ArrayBuffer);
    assert.equal(decoded.topic, "realtime:room:ü");
    const payload = decoded.payload as { type: string; event: string; payload: ArrayBuffer };
    assert.deepEqual([payload.type, payload.event, [...new Uint8Array(payload.payload)]], ["broadcast", "frame", [1, 2, 3]]);
  });

  test("frames that are not messages are refused", () => {
    const frames: Array<[string, Buffer, boolean]> = [
      ["not JSON", Buffer.from("{"), false],
      ["an object", Buffer.from('{"topic": "x"}'), false],
      ["four fields", Buffer.from('[null, null, "t", "e"]'), false],
      ["a numeric topic", Buffer.from('[null, null, 5, "e", {}]'), false],
      ["an object as ref", Buffer.from('[null, {}, "t", "e", {}]'), false],
      ["an unknown binary kind", Buffer.from([4, 0, 0, 0, 0, 0, 0]), true],
      ["a binary header longer than the frame", Buffer.from([3, 0, 0, 9, 0, 0, 1, 65]), true],
      ["binary metadata that is not an object", Buffer.from([3, 0, 0, 1, 1, 2, 1, 116, 101, 91, 93]), true],
      ["an unknown payload encoding", Buffer.from([3, 0, 0, 1, 1, 0, 7, 116, 101]), true],
    ];
    for (const [name, data, isBinary] of frames) {
      assert.throws(() => codec.decode(data, isBinary), ProtocolError, name);
    }
  });
});

describe("database-change filters", () => {
  test("filters the client's builder writes are read back", () => {
    const cases: Array<[string, unknown]> = [
      [postgresChangesFilter().eq("id", 5).build(), [{ column: "id", operator: "eq", negated: false, value: "5" }]],
      [
        postgresChangesFilter().in("name", ["a,b", 'say "hi"', "c"]).build(),
        [{ column: "name", operator: "in", negated: false, value: ["a,b", 'say "hi"', "c"] }],
      ],
      [
        postgresChangesFilter().gt("n", 1).not("deleted_at", "is", null).ilike("title", "%(draft)%").build(),
        [
          { column: "n", operator: "gt", negated: false, value: "1" },
          { column: "deleted_at", operator: "is", negated: true, value: "null" },
          { column: "title", operator: "ilike", negated: false, value: "%(draft)%" },
        ],
      ],
      ["email=eq.a.b@example.com", [{ column: "email", operator: "eq", negated: false, value: "a.b@example.com" }]],
      ["", []],
    ];
    for (const [text, expected] of cases) assert.deepEqual(parseFilter(text), expected, text);
  });

  test("unreadable filters are refused", () => {
    for (const text of ["id", "=eq.1", "id=eq", "id=between.1", "id=in.1", "id=in.()", 'id=eq."open', "id=is.maybe", "a=in.(1,2"]) {
      assert.throws(() => parseFilter(text), FilterError, text);
    }
  });

  test("values become parameters, never SQL", () => {
    const params: unknown[] = [];
    const sql = conditionsSql(parseFilter("name=eq.x'; drop table t; --,id=in.(1,2),gone=is.null"), params, (name) => `"${name}"`);
    assert.equal(sql, `(t."name" = $1) and (t."id" = any($2)) and (t."gone" is null)`);
    assert.deepEqual(params, ["x'; drop table t; --", ["1", "2"]]);
  });
});
