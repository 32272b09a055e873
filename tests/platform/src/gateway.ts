// The platform's API gateway: routes each request to its service by path
// prefix, refuses API requests without one of the platform's keys (but for
// reads of public objects and signed addresses), and
// answers browsers' CORS preflights for the APIs. Functions are passed on
// untouched: they check their callers and answer CORS themselves.

import type { IncomingMessage, ServerResponse } from "node:http";

import type { HttpService, PlatformContext } from "./context.ts";
import { headerValue, requestUrl, sendJson } from "./http.ts";

export interface GatewayServices {
  auth: HttpService;
  rest: HttpService | null;
  realtime: HttpService | null;
  storage: HttpService | null;
  functions: HttpService;
  pgQuery: HttpService;
}

/** Path prefixes that need an API key, with the service that answers them. */
const KEYED_PREFIXES: Array<[string, keyof GatewayServices]> = [
  ["/auth/v1", "auth"],
  ["/rest/v1", "rest"],
  ["/realtime/v1", "realtime"],
  ["/storage/v1", "storage"],
  ["/pg", "pgQuery"],
];

// The resumable-upload headers are exposed as the storage service's tus
// server exposes them, so a page can read an upload's address and offset.
const EXPOSED_HEADERS = "content-range, content-profile, x-total-count, link, location, range-unit, x-supabase-api-version, " +
  "upload-offset, upload-length, upload-metadata, tus-resumable, tus-version, tus-max-size, tus-extension";

// Reads that work without an API key, as on the platform: public objects and
// signed download addresses (a page or an <img> reads them as plain URLs).
const KEYLESS_READS = ["/storage/v1/object/public/", "/storage/v1/object/info/public/", "/storage/v1/object/sign/"];

function isKeylessRead(request: IncomingMessage, path: string): boolean {
  return (request.method === "GET" || request.method === "HEAD") && KEYLESS_READS.some((prefix) => path.startsWith(prefix));
}

function underPrefix(path: string, prefix: string): boolean {
  return path === prefix || path.startsWith(`${prefix}/`);
}

/** The `apikey` header, or the query parameter web sockets use. */
export function presentedApiKey(request: IncomingMessage): string | null {
  return headerValue(request, "apikey") ?? requestUrl(request).searchParams.get("apikey");
}

function answerPreflight(request: IncomingMessage, response: ServerResponse): void {
  response.writeHead(204, {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS",
    "access-control-allow-headers": headerValue(request, "access-control-request-headers") ?? "*",
    "access-control-max-age": "86400",
  });
  response.end();
}

export function createGateway(ctx: PlatformContext, services: GatewayServices) {
  return async function route(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const path = requestUrl(request).pathname;
    try {
      if (underPrefix(path, "/functions/v1")) {
        await services.functions.handle(request, response);
        return;
      }
      const keyed = KEYED_PREFIXES.find(([prefix]) => underPrefix(path, prefix));
      if (!keyed) {
        sendJson(response, 404, { message: "no Route matched with those values" });
        return;
      }
      if (request.method === "OPTIONS" && headerValue(request, "access-control-request-method") !== null) {
        answerPreflight(request, response);
        return;
      }
      response.setHeader("access-control-allow-origin", "*");
      response.setHeader("access-control-expose-headers", EXPOSED_HEADERS);
      const key = presentedApiKey(request);
      if (key === null && !isKeylessRead(request, path)) {
        sendJson(response, 401, { message: "No API key found in request", hint: "No `apikey` request header or url param was found." });
        return;
      }
      if (key !== null && ctx.apiKeyRole(key) === null) {
        sendJson(response, 401, { message: "Invalid API key", hint: "Double check your Supabase `anon` or `service_role` API key." });
        return;
      }
      const service = services[keyed[1]];
      if (service === null) {
        sendJson(response, 501, { message: `${keyed[0]} is not available on this platform yet` });
        return;
      }
      if (!(await service.handle(request, response))) {
        sendJson(response, 404, { message: "no Route matched with those values" });
      }
    } catch (error) {
      ctx.log("gateway", `${request.method} ${path} failed: ${(error as Error).stack ?? error}`);
      if (!response.headersSent) sendJson(response, 500, { message: "An unexpected error occurred" });
      else response.destroy();
    }
  };
}
