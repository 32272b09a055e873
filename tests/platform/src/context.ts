// What the platform's services share: the database, the keys and the token
// check. The platform (platform.ts) makes one context at start and hands it
// to each service (auth, rest, realtime, functions, pg_query).

import type { IncomingMessage, ServerResponse, Server } from "node:http";
import type { Pool, ClientConfig } from "pg";
import type { JWTPayload } from "jose";

/** The database role a request runs as, from its API key and bearer token. */
export type ApiRole = "anon" | "authenticated" | "service_role";

export interface PlatformContext {
  /** The address clients use (https://127.0.0.1:PORT), without a trailing slash. */
  publicUrl: string;
  /** Superuser connections to the platform's database. */
  adminPool: Pool;
  /** How to open one more connection to that database (for LISTEN). */
  databaseConnection: ClientConfig;
  publishableKey: string;
  secretKey: string;
  /** The role an `apikey` header value stands for; null for an unknown key. */
  apiKeyRole(key: string | undefined | null): "anon" | "service_role" | null;
  /** The verified claims of a user access token issued by auth, or null. */
  verifyAccessToken(token: string): Promise<JWTPayload | null>;
  log(service: string, message: string): void;
}

/**
 * A service that answers HTTP requests under its own path prefix. The gateway
 * (gateway.ts) has already refused requests without one of the platform's
 * keys, answered CORS preflights and set Access-Control-Allow-Origin.
 */
export interface HttpService {
  /** Answers the request, or returns false when the path is not its own. */
  handle(request: IncomingMessage, response: ServerResponse): Promise<boolean>;
  close?(): Promise<void>;
}

/** A service that also takes over web-socket upgrades on its server (realtime). */
export interface AttachedService extends HttpService {
  attach(server: Server): void;
}
