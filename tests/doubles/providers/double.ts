// A loopback double of one AI provider family: an HTTP or HTTPS server that
// speaks the provider's API as its official SDK calls it, checks the key,
// records every request and answers from a script.

import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import type { AddressInfo, Socket } from "node:net";

import { anthropicWire } from "./anthropic.ts";
import { googleWire } from "./google.ts";
import { azureWire, openaiWire } from "./openai.ts";
import { isFailure, resolveAnswer, stepProblem, type AnswerStep, type ProviderFamily, type ResolvedAnswer, type Step } from "./script.ts";
import { isObject, type HttpAnswer, type Route, type StreamFrames, type Wire } from "./wire.ts";

export const WIRES: Record<ProviderFamily, Wire> = {
  anthropic: anthropicWire,
  openai: openaiWire,
  google: googleWire,
  azure_openai: azureWire,
};

/** Headers that carry a key: never recorded. */
const KEY_HEADERS = new Set(["authorization", "x-api-key", "api-key", "x-goog-api-key", "x-double-key"]);
const MAX_BODY_BYTES = 64 * 1024 * 1024;
const DEFAULT_RETRY_AFTER_SECONDS = 7;

export type Outcome = "pending" | "answered" | "refused" | "cut" | "closed_early";

export interface RecordedRequest {
  family: ProviderFamily;
  method: string;
  /** Path and query. */
  path: string;
  /** The model id, or the Azure deployment of the path. */
  model: string | null;
  stream: boolean;
  maxTokens: number | null;
  /** The parsed JSON body, or null. */
  body: unknown;
  /** Request headers, without those that carry a key. */
  headers: Record<string, string>;
  keyAccepted: boolean;
  /** How the exchange ended: `closed_early` when the client went away before the answer's end. */
  outcome: Outcome;
  status: number | null;
}

export interface TlsFiles {
  cert: string;
  key: string;
}

export interface ProviderDoubleOptions {
  family: ProviderFamily;
  /** The only key the double accepts. */
  key: string;
  /** PEM certificate and key for HTTPS; plain HTTP without. */
  tls?: TlsFiles | null;
  host?: string;
  port?: number;
  /** When given, other model ids (or deployments) are answered as unknown. */
  models?: string[];
  /** Serves /_double/script, /_double/requests and /_double/reset to callers presenting the key in x-double-key. */
  control?: boolean;
}

export type Responder = (request: RecordedRequest) => Step;

export interface ProviderDouble {
  family: ProviderFamily;
  url: string;
  key: string;
  /** Every request received, oldest first. */
  readonly requests: RecordedRequest[];
  /** Queues steps: each request takes the next one. */
  script(...steps: Step[]): void;
  /** Answers requests the queue has no step for; null restores the default answer. */
  respondWith(responder: Responder | null): void;
  /** Steps queued and not yet taken. */
  pending(): number;
  /** Resolves with the outcome of the request once its exchange has ended. */
  settled(request: RecordedRequest): Promise<Outcome>;
  /** Forgets queued steps, the responder and recorded requests. */
  reset(): void;
  close(): Promise<void>;
}

/** The test certificate of this run (scripts/lib.sh make_test_certificate), if there is one. */
export function tlsFromEnvironment(): TlsFiles | null {
  const cert = process.env.CORVANE_TEST_TLS_CERT;
  const key = process.env.CORVANE_TEST_TLS_KEY;
  if (!cert || !key) return null;
  return { cert: fs.readFileSync(cert, "utf8"), key: fs.readFileSync(key, "utf8") };
}

class BodyTooLarge extends Error {}

function readBody(request: http.IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        request.destroy();
        reject(new BodyTooLarge());
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks)));
    request.on("error", reject);
  });
}

function recordedHeaders(request: http.IncomingMessage): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(request.headers)) {
    if (KEY_HEADERS.has(name) || value === undefined) continue;
    headers[name] = Array.isArray(value) ? value.join(", ") : value;
  }
  return headers;
}

/** One exchange: writes answers and knows when the client has gone. */
class Exchange {
  closedEarly = false;
  private readonly closed: Promise<void>;
  private readonly ended: Promise<Outcome>;
  private resolveEnded!: (outcome: Outcome) => void;

  constructor(readonly request: http.IncomingMessage, readonly response: http.ServerResponse, readonly record: RecordedRequest) {
    this.ended = new Promise((resolve) => (this.resolveEnded = resolve));
    this.closed = new Promise((resolve) => {
      response.on("close", () => {
        if (!response.writableFinished && record.outcome !== "cut") {
          this.closedEarly = true;
          record.outcome = "closed_early";
        } else if (record.outcome === "pending") {
          record.outcome = "answered";
        }
        this.resolveEnded(record.outcome);
        resolve();
      });
    });
  }

  get outcome(): Promise<Outcome> {
    return this.ended;
  }

  /** Waits `ms`, or less when the client goes away. */
  async pause(ms: number): Promise<void> {
    if (ms <= 0) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    await Promise.race([new Promise<void>((resolve) => (timer = setTimeout(resolve, ms))), this.closed]);
    clearTimeout(timer);
  }

  send(answer: HttpAnswer, outcome: Outcome = "answered"): void {
    const text = JSON.stringify(answer.body);
    this.record.status = answer.status;
    this.record.outcome = outcome;
    this.response.writeHead(answer.status, {
      "content-type": "application/json",
      "content-length": String(Buffer.byteLength(text)),
      ...answer.headers,
    });
    this.response.end(text);
  }

  async write(text: string): Promise<boolean> {
    if (this.closedEarly || this.response.destroyed) return false;
    if (!this.response.write(text)) {
      await Promise.race([new Promise((resolve) => this.response.once("drain", resolve)), this.closed]);
    }
    return !this.closedEarly;
  }

  cut(): void {
    this.record.outcome = "cut";
    this.request.socket.destroy();
  }
}

async function streamAnswer(exchange: Exchange, frames: StreamFrames, answer: ResolvedAnswer, overloadedAfterFirst: boolean) {
  exchange.record.status = 200;
  exchange.response.writeHead(200, {
    "content-type": "text/event-stream; charset=utf-8",
    "cache-control": "no-cache",
  });
  exchange.response.flushHeaders();
  for (const frame of frames.head) if (!(await exchange.write(frame))) return;
  await exchange.pause(answer.firstTokenDelayMs);
  for (const [index, text] of answer.chunks.entries()) {
    if (index > 0) await exchange.pause(answer.chunkDelayMs);
    if (answer.cutAfterChunks === index) return exchange.cut();
    if (!(await exchange.write(frames.chunk(text, index)))) return;
    if (overloadedAfterFirst) {
      await exchange.write(frames.overloaded);
      exchange.response.end();
      return;
    }
  }
  if (answer.cutAfterChunks !== null && answer.cutAfterChunks >= answer.chunks.length) {
    await exchange.pause(answer.chunkDelayMs);
    return exchange.cut();
  }
  if (overloadedAfterFirst) await exchange.write(frames.overloaded);
  else for (const frame of frames.tail) if (!(await exchange.write(frame))) return;
  exchange.response.end();
}

export async function startProviderDouble(options: ProviderDoubleOptions): Promise<ProviderDouble> {
  const wire = WIRES[options.family];
  if (!wire) throw new Error(`no provider double for "${options.family}"`);
  if (!options.key) throw new Error("a provider double needs a key to accept");
  const requests: RecordedRequest[] = [];
  const outcomes = new WeakMap<RecordedRequest, Promise<Outcome>>();
  const queue: Step[] = [];
  let responder: Responder | null = null;
  const sockets = new Set<Socket>();

  async function control(exchange: Exchange, url: URL, body: unknown) {
    if (exchange.request.headers["x-double-key"] !== options.key) {
      return exchange.send({ status: 401, body: { error: "x-double-key must be the double's key" } }, "refused");
    }
    if (url.pathname === "/_double/requests" && exchange.request.method === "GET") {
      return exchange.send({ status: 200, body: requests });
    }
    if (url.pathname === "/_double/script" && exchange.request.method === "POST") {
      const steps = Array.isArray(body) ? body : [body];
      const problem = steps.map(stepProblem).find((p) => p !== null);
      if (problem) return exchange.send({ status: 400, body: { error: problem } }, "refused");
      queue.push(...(steps as Step[]));
      return exchange.send({ status: 200, body: { pending: queue.length } });
    }
    if (url.pathname === "/_double/reset" && exchange.request.method === "POST") {
      queue.length = 0;
      requests.length = 0;
      responder = null;
      return exchange.send({ status: 200, body: { pending: 0 } });
    }
    return exchange.send({ status: 404, body: { error: "not a control path" } }, "refused");
  }

  async function handle(request: http.IncomingMessage, response: http.ServerResponse) {
    const url = new URL(request.url ?? "/", "http://double.invalid");
    const record: RecordedRequest = {
      family: options.family,
      method: request.method ?? "GET",
      path: url.pathname + url.search,
      model: null,
      stream: false,
      maxTokens: null,
      body: null,
      headers: recordedHeaders(request),
      keyAccepted: false,
      outcome: "pending",
      status: null,
    };
    const exchange = new Exchange(request, response, record);
    let bytes: Buffer;
    try {
      bytes = await readBody(request);
    } catch (error) {
      if (error instanceof BodyTooLarge) return;
      throw error;
    }
    let body: unknown = null;
    if (bytes.length) {
      try {
        body = JSON.parse(bytes.toString("utf8"));
      } catch {
        body = undefined; // not JSON: the wire's validation refuses it
      }
    }
    record.body = body ?? null;
    if (options.control && url.pathname.startsWith("/_double/")) return control(exchange, url, body);

    requests.push(record);
    outcomes.set(record, exchange.outcome);
    const route: Route | null = wire.route(record.method, url);
    if (!route) return exchange.send(wire.notFound(url.pathname), "refused");
    record.stream = route.kind === "answer" && (route.stream || (isObject(body) && body.stream === true));
    record.model = wire.modelOf(body, route);
    record.maxTokens = wire.maxTokensOf(body);

    const headerRefusal = wire.checkHeaders?.(request.headers, url);
    if (headerRefusal) return exchange.send(headerRefusal, "refused");
    const presented = wire.presentedKey(request.headers);
    if (presented !== options.key) return exchange.send(wire.keyRefusal(presented), "refused");
    record.keyAccepted = true;
    const invalid = wire.validate(body, route);
    if (invalid) return exchange.send(invalid, "refused");
    const model = record.model ?? "";
    if (options.models && !options.models.includes(model)) {
      return exchange.send(wire.failure("unknown_model", model, 0), "refused");
    }

    const step: Step = queue.shift() ?? responder?.(record) ?? {};
    if (isFailure(step)) {
      const retryAfter = step.retryAfterSeconds ?? DEFAULT_RETRY_AFTER_SECONDS;
      if (step.failure !== "overloaded_in_stream" || !record.stream) {
        const kind = step.failure === "overloaded_in_stream" ? "overloaded" : step.failure;
        return exchange.send(wire.failure(kind, model, retryAfter), "refused");
      }
    }
    if (route.kind === "model") return exchange.send(wire.modelInfo(model));
    const answer = resolveAnswer(isFailure(step) ? { chunks: step.chunks } : (step as AnswerStep), wire.question(body), bytes.length);
    if (record.stream) {
      return streamAnswer(exchange, wire.stream(answer, model), answer, isFailure(step));
    }
    await exchange.pause(answer.firstTokenDelayMs);
    if (exchange.closedEarly) return;
    exchange.send(wire.complete(answer, model));
  }

  const listener = (request: http.IncomingMessage, response: http.ServerResponse) => {
    handle(request, response).catch((error) => {
      if (!response.headersSent) {
        response.writeHead(500, { "content-type": "text/plain" });
        response.end(`provider double failed: ${(error as Error).message}`);
      } else {
        response.destroy();
      }
    });
  };
  const server = options.tls
    ? https.createServer({ cert: options.tls.cert, key: options.tls.key }, listener)
    : http.createServer(listener);
  server.on(options.tls ? "secureConnection" : "connection", (socket: Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  const host = options.host ?? "127.0.0.1";
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, host, () => {
      server.off("error", reject);
      resolve();
    });
  });
  const port = (server.address() as AddressInfo).port;
  const shownHost = host.includes(":") ? `[${host}]` : host;

  return {
    family: options.family,
    url: `${options.tls ? "https" : "http"}://${shownHost}:${port}`,
    key: options.key,
    requests,
    script(...steps) {
      for (const step of steps) {
        const problem = stepProblem(step);
        if (problem) throw new Error(`provider double: ${problem}`);
      }
      queue.push(...steps);
    },
    respondWith: (next) => void (responder = next),
    pending: () => queue.length,
    settled: (request) => outcomes.get(request) ?? Promise.resolve(request.outcome),
    reset() {
      queue.length = 0;
      requests.length = 0;
      responder = null;
    },
    close: () =>
      new Promise<void>((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}

export interface ProviderDoubles {
  doubles: Record<ProviderFamily, ProviderDouble>;
  /** The value of CORVANE_PROVIDER_BASE_URLS for the company server's functions. */
  baseUrls: string;
  close(): Promise<void>;
}

/** One double per family; each family's key defaults to "test-key-<family>". */
export async function startProviderDoubles(
  options: { keys?: Partial<Record<ProviderFamily, string>>; tls?: TlsFiles | null; host?: string; ports?: Partial<Record<ProviderFamily, number>>; models?: string[]; control?: boolean } = {},
): Promise<ProviderDoubles> {
  const doubles = {} as Record<ProviderFamily, ProviderDouble>;
  try {
    for (const family of Object.keys(WIRES) as ProviderFamily[]) {
      doubles[family] = await startProviderDouble({
        family,
        key: options.keys?.[family] ?? `test-key-${family}`,
        tls: options.tls,
        host: options.host,
        port: options.ports?.[family],
        models: options.models,
        control: options.control,
      });
    }
  } catch (error) {
    await Promise.all(Object.values(doubles).map((d) => d.close()));
    throw error;
  }
  const urls = Object.fromEntries(Object.entries(doubles).map(([family, d]) => [family, d.url]));
  return {
    doubles,
    baseUrls: JSON.stringify(urls),
    close: async () => void (await Promise.all(Object.values(doubles).map((d) => d.close()))),
  };
}
