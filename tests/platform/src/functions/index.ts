// The functions gateway under /functions/v1/<slug>[/…]: every method goes to
// the function's own Deno process, which runs <functionsDir>/<slug>/index.js
// (the bundled bytes that get deployed). Bodies stream both ways; status and
// headers pass unchanged. As on the hosted platform the function sees the
// path from its own name on (/<slug>/…) and the caller's headers; the
// gateway checks no key or token and adds no CORS headers.

import fs from "node:fs";
import http, { type IncomingMessage, type ServerResponse } from "node:http";
import path from "node:path";

import type { HttpService } from "../context.ts";
import { requestUrl, sendJson } from "../http.ts";
import { FunctionProcess, type DenoSettings } from "./process.ts";

export interface FunctionsOptions extends DenoSettings {
  functionsDir: string | null;
  log(message: string): void;
}

export interface FunctionsService extends HttpService {
  /** Starts every function's process; a function that fails to start is logged, not fatal. */
  start(): Promise<void>;
  logs(slug: string): string;
  names(): string[];
  close(): Promise<void>;
}

const PREFIX = "/functions/v1/";
const SLUG = /^[A-Za-z0-9][A-Za-z0-9_-]*$/;
// Headers that belong to one connection, not to the message (RFC 9110, 7.6.1).
const HOP_BY_HOP = new Set(["connection", "keep-alive", "proxy-connection", "proxy-authenticate", "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade"]);

function discoverFunctions(functionsDir: string | null): Map<string, string> {
  const found = new Map<string, string>();
  if (functionsDir === null) return found;
  for (const entry of fs.readdirSync(functionsDir, { withFileTypes: true })) {
    const entryFile = path.join(functionsDir, entry.name, "index.js");
    if (entry.isDirectory() && SLUG.test(entry.name) && fs.existsSync(entryFile)) found.set(entry.name, entryFile);
  }
  return found;
}

function forwardedHeaders(request: IncomingMessage): http.OutgoingHttpHeaders {
  const headers: http.OutgoingHttpHeaders = {};
  for (const [name, value] of Object.entries(request.headers)) {
    if (!HOP_BY_HOP.has(name) && value !== undefined) headers[name] = value;
  }
  const address = request.socket.remoteAddress ?? "";
  headers["x-forwarded-for"] = address.startsWith("::ffff:") ? address.slice(7) : address;
  headers["x-forwarded-proto"] = "encrypted" in request.socket && request.socket.encrypted ? "https" : "http";
  if (request.headers.host) headers["x-forwarded-host"] = request.headers.host;
  return headers;
}

/** The answer's raw header list without the connection's own headers. */
function passedHeaders(upstream: IncomingMessage): string[] {
  const raw = upstream.rawHeaders;
  const kept: string[] = [];
  for (let i = 0; i + 1 < raw.length; i += 2) {
    if (!HOP_BY_HOP.has(raw[i].toLowerCase())) kept.push(raw[i], raw[i + 1]);
  }
  return kept;
}

export function createFunctions(options: FunctionsOptions): FunctionsService {
  const processes = new Map<string, FunctionProcess>();
  for (const [slug, entryFile] of discoverFunctions(options.functionsDir)) {
    processes.set(slug, new FunctionProcess(slug, entryFile, options));
  }

  function forward(fn: FunctionProcess, port: number, request: IncomingMessage, response: ServerResponse, functionPath: string) {
    return new Promise<void>((resolve) => {
      const upstream = http.request({
        host: "127.0.0.1",
        port,
        method: request.method,
        path: functionPath,
        headers: forwardedHeaders(request),
        agent: false,
      });
      upstream.on("response", (answer) => {
        // An answer given before the whole request arrived (a refused,
        // oversized body) ends the connection: what is left of the body
        // cannot be told from a next request.
        if (!request.complete) response.shouldKeepAlive = false;
        response.writeHead(answer.statusCode ?? 502, answer.statusMessage, passedHeaders(answer));
        response.flushHeaders();
        answer.pipe(response);
        answer.on("error", () => response.destroy());
        answer.on("end", resolve);
      });
      upstream.on("error", (error) => {
        if (!response.headersSent) {
          if (!fn.isGone(port)) fn.discard(port);
          options.log(`function ${fn.slug} gave no answer: ${error.message}`);
          sendJson(response, 502, { code: "WORKER_ERROR", message: "The function stopped before it answered" });
        } else {
          response.destroy();
        }
        resolve();
      });
      // A caller that goes away takes its call with it.
      response.on("close", () => {
        if (!response.writableFinished) upstream.destroy();
        resolve();
      });
      request.pipe(upstream);
    });
  }

  async function handle(request: IncomingMessage, response: ServerResponse): Promise<boolean> {
    const url = requestUrl(request);
    if (!url.pathname.startsWith(PREFIX)) return false;
    const functionPath = url.pathname.slice(PREFIX.length - 1);
    const slug = functionPath.split("/")[1];
    const fn = processes.get(slug);
    if (!fn) {
      sendJson(response, 404, { code: "NOT_FOUND", message: "Requested function was not found" });
      return true;
    }
    let port: number;
    try {
      port = await fn.port();
    } catch (error) {
      options.log(`function ${slug} could not start: ${(error as Error).message}`);
      sendJson(response, 503, { code: "BOOT_ERROR", message: "Function failed to start (please check logs)" });
      return true;
    }
    await forward(fn, port, request, response, functionPath + url.search);
    return true;
  }

  return {
    handle,
    names: () => [...processes.keys()],
    logs: (slug) => processes.get(slug)?.logs ?? "",
    async start() {
      await Promise.all(
        [...processes.values()].map((fn) =>
          fn.port().catch((error) => options.log(`function ${fn.slug} could not start: ${(error as Error).message}`)),
        ),
      );
    },
    async close() {
      await Promise.all([...processes.values()].map((fn) => fn.stop()));
    },
  };
}
