// The HTTP side of realtime: broadcasts sent by servers with the secret key.
//   POST /realtime/v1/api/broadcast  {messages: [{topic, event, payload, private}]}
//   POST /realtime/v1/api/broadcast/<topic>/events/<event>[?private=true]
//        with a JSON body, or raw bytes as application/octet-stream
// Both answer 202 when the messages have gone to the channels joined now.

import type { IncomingMessage, ServerResponse } from "node:http";
import type { PlatformContext } from "../context.ts";
import type { BroadcastMessage, ChannelHub } from "./hub.ts";
import { isRecord } from "./protocol.ts";
import { WEBSOCKET_PATH } from "./websocket_endpoint.ts";

const PREFIX = "/realtime/v1/";
const BATCH_PATH = "/realtime/v1/api/broadcast";
const SINGLE_PATH = /^\/realtime\/v1\/api\/broadcast\/([^/]+)\/events\/([^/]+)$/;
const MAX_BODY_BYTES = 4 * 1024 * 1024;

class HttpError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

/** Answers the request when its path is realtime's; returns false otherwise. */
export async function answerRealtimeRequest(
  ctx: PlatformContext,
  hub: ChannelHub,
  request: IncomingMessage,
  response: ServerResponse,
): Promise<boolean> {
  const url = new URL(request.url ?? "/", "http://localhost");
  if (!url.pathname.startsWith(PREFIX)) return false;
  try {
    if (url.pathname.replace(/\/+$/, "") === WEBSOCKET_PATH) throw new HttpError(426, "this address takes web socket connections only");
    const single = SINGLE_PATH.exec(url.pathname);
    if (url.pathname !== BATCH_PATH && !single) throw new HttpError(404, "no such realtime endpoint");
    if (request.method !== "POST") throw new HttpError(405, "broadcasts are sent with POST");
    requireSecretKey(ctx, request);
    const body = await readBody(request);
    const messages = single
      ? [singleMessage(decodeSegment(single[1]), decodeSegment(single[2]), url, request, body)]
      : batchMessages(body);
    for (const message of messages) hub.broadcast(message);
    return answer(response, 202);
  } catch (error) {
    if (!(error instanceof HttpError)) {
      ctx.log("realtime", `broadcast request failed: ${(error as Error).message}`);
      return answer(response, 500, { message: "the broadcast failed on the server" });
    }
    return answer(response, error.status, { message: error.message });
  }
}

function requireSecretKey(ctx: PlatformContext, request: IncomingMessage): void {
  const apiKey = typeof request.headers.apikey === "string" ? request.headers.apikey : undefined;
  const bearer = /^Bearer\s+(.+)$/i.exec(request.headers.authorization ?? "")?.[1];
  const roles = [ctx.apiKeyRole(apiKey), ctx.apiKeyRole(bearer)];
  if (roles.includes("service_role")) return;
  if (roles.every((role) => role === null)) throw new HttpError(401, "Invalid API key");
  throw new HttpError(403, "broadcasts through this API need the secret key");
}

function batchMessages(body: Buffer): BroadcastMessage[] {
  const parsed = parseJson(body);
  if (!isRecord(parsed) || !Array.isArray(parsed.messages)) throw new HttpError(400, "the body must be {messages: [...]}");
  return parsed.messages.map((entry, index) => {
    const where = `messages[${index}]`;
    if (!isRecord(entry)) throw new HttpError(400, `${where} must be an object`);
    if (typeof entry.topic !== "string" || entry.topic === "") throw new HttpError(400, `${where}.topic must be a non-empty text`);
    if (typeof entry.event !== "string" || entry.event === "") throw new HttpError(400, `${where}.event must be a non-empty text`);
    if (entry.payload === undefined) throw new HttpError(400, `${where}.payload is missing`);
    if (entry.private !== undefined && typeof entry.private !== "boolean") throw new HttpError(400, `${where}.private must be true or false`);
    return { topic: entry.topic, event: entry.event, isPrivate: entry.private === true, body: { kind: "json", value: entry.payload } };
  });
}

function singleMessage(topic: string, event: string, url: URL, request: IncomingMessage, body: Buffer): BroadcastMessage {
  const isPrivate = url.searchParams.get("private") === "true";
  const binary = (request.headers["content-type"] ?? "").toLowerCase().startsWith("application/octet-stream");
  return {
    topic,
    event,
    isPrivate,
    body: binary ? { kind: "binary", bytes: new Uint8Array(body) } : { kind: "json", value: parseJson(body) },
  };
}

function decodeSegment(segment: string): string {
  try {
    return decodeURIComponent(segment);
  } catch {
    throw new HttpError(400, "the topic or event in the address is not valid");
  }
}

function parseJson(body: Buffer): unknown {
  try {
    return JSON.parse(body.toString("utf8"));
  } catch {
    throw new HttpError(400, "the body is not valid JSON");
  }
}

// A body over the limit is refused at once; the rest of it is read and
// dropped so that the refusal can still reach the client.
function readBody(request: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let refused = false;
    request.on("data", (chunk: Buffer) => {
      if (refused) return;
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        refused = true;
        chunks.length = 0;
        reject(new HttpError(413, `the body is larger than ${MAX_BODY_BYTES} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => {
      if (!refused) resolve(Buffer.concat(chunks));
    });
    request.on("error", reject);
  });
}

// CORS headers and preflights are the gateway's.
function answer(response: ServerResponse, status: number, body?: Record<string, unknown>): true {
  response.writeHead(status, body ? { "content-type": "application/json" } : {});
  response.end(body ? JSON.stringify(body) : undefined);
  return true;
}
