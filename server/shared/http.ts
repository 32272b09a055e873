// The HTTP side of every function: the browser's preflight, the CORS headers
// on every answer (refusals included), bounded JSON bodies, and one place
// where refusals become answers and failures are logged without secrets.

import { Refusal, badRequest, internal } from "./errors.ts";

/** The interface's origin: pages served by the desktop application. */
export const APP_ORIGIN = "corvane://localhost";

/** Every header the interface and supabase-js send to functions. */
const ALLOWED_HEADERS = [
  "authorization",
  "x-client-info",
  "apikey",
  "content-type",
  "x-corvane-setup-secret",
  "x-retry-count",
  "traceparent",
  "tracestate",
  "baggage",
].join(", ");

export const CORS_HEADERS: Record<string, string> = {
  "access-control-allow-origin": APP_ORIGIN,
  "access-control-allow-headers": ALLOWED_HEADERS,
  "access-control-allow-methods": "GET, POST, OPTIONS",
  "access-control-max-age": "600",
  vary: "origin",
};

const JSON_HEADERS = { "content-type": "application/json; charset=utf-8", "cache-control": "no-store" };

export function reply(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { ...JSON_HEADERS, ...CORS_HEADERS } });
}

export function refusalResponse(refusal: Refusal): Response {
  return reply(refusal.status, { error: { code: refusal.code, message: refusal.message } });
}

/** The JSON object in a request body of at most `limitBytes`. */
export async function readJsonObject(request: Request, limitBytes: number): Promise<Record<string, unknown>> {
  const declared = Number(request.headers.get("content-length") ?? "0");
  if (declared > limitBytes) throw new Refusal("BAD_REQUEST", "The request is too large.", 413);
  const bytes = await readLimited(request, limitBytes);
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    throw badRequest("The request is not JSON.");
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) throw badRequest("The request is not a JSON object.");
  return value as Record<string, unknown>;
}

async function readLimited(request: Request, limitBytes: number): Promise<Uint8Array> {
  if (!request.body) return new Uint8Array();
  const reader = request.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limitBytes) {
      await reader.cancel().catch(() => {});
      throw new Refusal("BAD_REQUEST", "The request is too large.", 413);
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return bytes;
}

export interface Endpoint {
  /** The function's name, for its log lines. */
  name: string;
  /** The methods it answers besides the preflight. */
  methods: readonly ("GET" | "POST")[];
  handle(request: Request): Promise<Response>;
}

/**
 * Wraps a handler: the preflight, a method check, refusals as answers, and
 * any other failure as INTERNAL with its reason in the log only.
 */
export function endpoint(spec: Endpoint): (request: Request) => Promise<Response> {
  return async (request) => {
    if (request.method === "OPTIONS") return new Response(null, { status: 204, headers: CORS_HEADERS });
    try {
      if (!(spec.methods as readonly string[]).includes(request.method)) {
        throw new Refusal("BAD_REQUEST", "This method is not answered here.", 405);
      }
      return await spec.handle(request);
    } catch (error) {
      if (error instanceof Refusal) {
        if (error.reason) console.error(`${spec.name}: ${error.code}: ${error.reason}`);
        return refusalResponse(error);
      }
      console.error(`${spec.name}: unexpected failure: ${describe(error)}`);
      return refusalResponse(internal("unexpected failure"));
    }
  };
}

/** A failure's kind and message for the log; never a request value. */
function describe(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`.slice(0, 300);
  return typeof error;
}
