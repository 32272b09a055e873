// Asking questions of a company server in tests: its AI providers and routes
// as an Administrator would set them up, and the answer's events as the
// interface reads them.

import type { CompanyServer } from "./company_server.ts";

export type Family = "anthropic" | "openai" | "google" | "azure_openai";

export const AZURE_RESOURCE = "https://corvane-test.openai.azure.com/";

/** A provider key stored in Vault, with the status its last key test left. */
export async function addProvider(
  server: CompanyServer,
  family: Family,
  apiKey: string,
  status: "active" | "untested" | "error" | "revoked" = "active",
): Promise<string> {
  const [provider] = await server.query<{ id: string }>(
    `insert into public.ai_providers (provider, label, base_url, key_last4, status)
     values ($1, $2, $3, right($4, 4), $5) returning id`,
    [family, `${family} key`, family === "azure_openai" ? AZURE_RESOURCE : null, apiKey, status],
  );
  const [secret] = await server.query<{ id: string }>("select vault.create_secret($1) as id", [apiKey]);
  await server.query("insert into private.ai_provider_keys (provider_id, secret_id) values ($1, $2)", [provider.id, secret.id]);
  return provider.id;
}

export interface RouteOptions {
  scope?: "default" | "domain" | "user";
  scopeId?: string | null;
  classifierProviderId?: string | null;
  classifierModel?: string | null;
  maxOutputTokens?: number | null;
}

/** Sets (replaces) the route of a scope. */
export async function setRoute(server: CompanyServer, providerId: string, model: string, options: RouteOptions = {}) {
  const scope = options.scope ?? "default";
  const scopeId = options.scopeId ?? null;
  await server.query("delete from public.ai_routes where scope = $1 and scope_id is not distinct from $2", [scope, scopeId]);
  await server.query(
    `insert into public.ai_routes (scope, scope_id, provider_id, model, classifier_provider_id, classifier_model, max_output_tokens)
     values ($1, $2, $3, $4, $5, $6, $7)`,
    [scope, scopeId, providerId, model, options.classifierProviderId ?? null, options.classifierModel ?? null,
      options.maxOutputTokens ?? null],
  );
}

export interface ChatEvent {
  event: string;
  data: any;
}

export interface ChatAnswer {
  status: number;
  contentType: string;
  /** The JSON refusal of a non-stream answer. */
  error: { code: string; message: string } | null;
  events: ChatEvent[];
  of(name: string): any[];
  text: string;
  end: any;
}

/** Posts a question to ai-chat and reads the whole answer. */
export async function ask(server: CompanyServer, token: string, body: unknown, signal?: AbortSignal): Promise<ChatAnswer> {
  const response = await fetch(`${server.url}/functions/v1/ai-chat`, {
    method: "POST",
    headers: {
      origin: "corvane://localhost",
      apikey: server.platform.publishableKey,
      authorization: `Bearer ${token}`,
      "content-type": "application/json",
      accept: "text/event-stream",
    },
    body: typeof body === "string" ? body : JSON.stringify(body),
    signal,
  });
  const contentType = response.headers.get("content-type") ?? "";
  const raw = await response.text();
  const events: ChatEvent[] = [];
  let error = null;
  if (contentType.startsWith("text/event-stream")) {
    for (const block of raw.split("\n\n")) {
      const name = /^event: (.*)$/m.exec(block)?.[1];
      const data = /^data: (.*)$/m.exec(block)?.[1];
      if (name && data !== undefined) events.push({ event: name, data: JSON.parse(data) });
    }
  } else {
    error = JSON.parse(raw).error;
  }
  const of = (name: string) => events.filter((e) => e.event === name).map((e) => e.data);
  return {
    status: response.status,
    contentType,
    error,
    events,
    of,
    text: of("delta").map((d) => d.text).join(""),
    end: of("end")[0] ?? null,
  };
}

let conversations = 0;

/** A question's request as the interface builds it; fields given replace the defaults. */
export function question(prompt: string, fields: Record<string, unknown> = {}) {
  conversations += 1;
  return { conversationId: `conversation-${conversations}`, sessionId: "session-1", prompt, ...fields };
}
