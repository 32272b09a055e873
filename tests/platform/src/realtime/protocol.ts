// The Phoenix channel wire format the realtime clients speak, in its two
// versions: 1.0.0 sends JSON objects; 2.0.0 sends JSON arrays
// [join_ref, ref, topic, event, payload] and carries user broadcasts as binary
// frames (kind 3 from the client, kind 4 to the client).

export type ProtocolVersion = "1.0.0" | "2.0.0";
export const PROTOCOL_VERSIONS: readonly ProtocolVersion[] = ["1.0.0", "2.0.0"];

export interface PhoenixMessage {
  joinRef: string | null;
  ref: string | null;
  topic: string;
  event: string;
  payload: unknown;
}

/** A frame that cannot be read at all; the socket that sent it is closed. */
export class ProtocolError extends Error {}

/** A broadcast payload: JSON, or raw bytes (binary broadcasts of protocol 2.0.0). */
export type BroadcastBody = { kind: "json"; value: unknown } | { kind: "binary"; bytes: Uint8Array };

export interface FrameCodec {
  readonly version: ProtocolVersion;
  decode(data: Buffer, isBinary: boolean): PhoenixMessage;
  encode(message: PhoenixMessage): string;
  /** A broadcast with a binary body as a frame, or null when the version has none. */
  encodeBinaryBroadcast(topic: string, event: string, bytes: Uint8Array): Buffer | null;
}

const USER_BROADCAST_PUSH = 3;
const USER_BROADCAST = 4;
const BINARY_ENCODING = 0;
const JSON_ENCODING = 1;
const MAX_FIELD_BYTES = 255;

export function codecFor(version: ProtocolVersion): FrameCodec {
  return version === "2.0.0" ? versionTwo : versionOne;
}

const versionOne: FrameCodec = {
  version: "1.0.0",
  decode(data, isBinary) {
    if (isBinary) throw new ProtocolError("binary frames need protocol 2.0.0");
    const value = parseJson(data.toString("utf8"));
    if (!isRecord(value)) throw new ProtocolError("a message must be a JSON object");
    return message(value.join_ref, value.ref, value.topic, value.event, value.payload);
  },
  encode(m) {
    return JSON.stringify({ join_ref: m.joinRef, ref: m.ref, topic: m.topic, event: m.event, payload: m.payload });
  },
  encodeBinaryBroadcast() {
    return null;
  },
};

const versionTwo: FrameCodec = {
  version: "2.0.0",
  decode(data, isBinary) {
    if (isBinary) return decodeUserBroadcastPush(data);
    const value = parseJson(data.toString("utf8"));
    if (!Array.isArray(value) || value.length !== 5) {
      throw new ProtocolError("a message must be an array [join_ref, ref, topic, event, payload]");
    }
    return message(value[0], value[1], value[2], value[3], value[4]);
  },
  encode(m) {
    return JSON.stringify([m.joinRef, m.ref, m.topic, m.event, m.payload]);
  },
  encodeBinaryBroadcast(topic, event, bytes) {
    const topicBytes = Buffer.from(topic, "utf8");
    const eventBytes = Buffer.from(event, "utf8");
    if (topicBytes.length > MAX_FIELD_BYTES || eventBytes.length > MAX_FIELD_BYTES) return null;
    const header = Buffer.from([USER_BROADCAST, topicBytes.length, eventBytes.length, 0, BINARY_ENCODING]);
    return Buffer.concat([header, topicBytes, eventBytes, bytes]);
  },
};

// Kind 3: kind, join_ref size, ref size, topic size, event size, metadata
// size, payload encoding, then those fields and the payload.
function decodeUserBroadcastPush(data: Buffer): PhoenixMessage {
  if (data.length < 7 || data[0] !== USER_BROADCAST_PUSH) {
    throw new ProtocolError("unknown binary frame");
  }
  const sizes = [data[1], data[2], data[3], data[4], data[5]];
  const encoding = data[6];
  let offset = 7;
  const fields = sizes.map((size) => {
    if (offset + size > data.length) throw new ProtocolError("binary frame shorter than its header says");
    const field = data.subarray(offset, offset + size).toString("utf8");
    offset += size;
    return field;
  });
  const [joinRef, ref, topic, event, metadataText] = fields;
  const body = data.subarray(offset);
  const metadata = metadataText === "" ? {} : parseJson(metadataText);
  if (!isRecord(metadata)) throw new ProtocolError("binary frame metadata must be a JSON object");
  let userPayload: unknown;
  if (encoding === JSON_ENCODING) userPayload = parseJson(body.toString("utf8"));
  else if (encoding === BINARY_ENCODING) userPayload = new Uint8Array(body);
  else throw new ProtocolError("unknown payload encoding in binary frame");
  return {
    joinRef: joinRef === "" ? null : joinRef,
    ref: ref === "" ? null : ref,
    topic,
    event: "broadcast",
    payload: { ...metadata, type: "broadcast", event, payload: userPayload },
  };
}

function message(joinRef: unknown, ref: unknown, topic: unknown, event: unknown, payload: unknown): PhoenixMessage {
  if (typeof topic !== "string" || topic === "") throw new ProtocolError("a message needs a topic");
  if (typeof event !== "string" || event === "") throw new ProtocolError("a message needs an event");
  return { joinRef: reference(joinRef), ref: reference(ref), topic, event, payload: payload ?? {} };
}

function reference(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  throw new ProtocolError("a ref must be a string");
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new ProtocolError("frame is not valid JSON");
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The body of a broadcast message as it arrives in a push or from the database. */
export function broadcastBody(value: unknown): BroadcastBody {
  return value instanceof Uint8Array ? { kind: "binary", bytes: value } : { kind: "json", value };
}
