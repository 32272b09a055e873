// Anthropic's Messages API: POST /v1/messages (JSON or server-sent events),
// GET /v1/models/{id}, the x-api-key and anthropic-version headers, and the
// {"type":"error","error":{"type","message"}} bodies.

import type { ResolvedAnswer, StopReason } from "./script.ts";
import { header, isObject, newId, sseEvent, type HttpAnswer, type Route, type Wire } from "./wire.ts";

const error = (status: number, type: string, message: string, headers?: Record<string, string>): HttpAnswer => ({
  status,
  headers: { "request-id": newId("req_"), ...headers },
  body: { type: "error", error: { type, message }, request_id: newId("req_") },
});

const STOP: Record<StopReason, string> = { end: "end_turn", max_tokens: "max_tokens", other: "refusal" };

function usage(answer: ResolvedAnswer, output: number) {
  return {
    // Anthropic counts the tokens after the last cache breakpoint as input_tokens.
    input_tokens: Math.max(0, answer.inputTokens - answer.cachedTokens - answer.cacheWriteTokens),
    cache_creation_input_tokens: answer.cacheWriteTokens,
    cache_read_input_tokens: answer.cachedTokens,
    output_tokens: output,
  };
}

function lastUserText(body: unknown): string {
  const messages = isObject(body) && Array.isArray(body.messages) ? body.messages : [];
  const last = [...messages].reverse().find((m) => isObject(m) && m.role === "user");
  if (!isObject(last)) return "";
  if (typeof last.content === "string") return last.content;
  if (!Array.isArray(last.content)) return "";
  const texts = last.content.filter((b) => isObject(b) && b.type === "text").map((b) => String((b as { text: unknown }).text));
  return texts[texts.length - 1] ?? "";
}

export const anthropicWire: Wire = {
  family: "anthropic",
  keyHeader: "x-api-key",
  // The documented x-api-key header, or the bearer form the SDK sends its API key in.
  presentedKey: (headers) => {
    const bearer = header(headers, "authorization");
    return header(headers, "x-api-key") ?? (bearer?.startsWith("Bearer ") ? bearer.slice(7) : null);
  },
  route(method, url) {
    if (method === "POST" && url.pathname === "/v1/messages") return { kind: "answer", stream: false, model: null };
    const model = /^\/v1\/models\/([^/]+)$/.exec(url.pathname);
    if (method === "GET" && model) return { kind: "model", model: decodeURIComponent(model[1]) };
    return null;
  },
  checkHeaders: (headers) =>
    header(headers, "anthropic-version") ? null : error(400, "invalid_request_error", "anthropic-version: header is required"),
  keyRefusal: (presented) =>
    error(401, "authentication_error", presented ? `invalid x-api-key: ${presented}` : "x-api-key header is required"),
  notFound: (path) => error(404, "not_found_error", `Not found: ${path}`),
  failure(kind, model, retryAfter) {
    switch (kind) {
      case "unauthorized":
        return error(401, "authentication_error", "invalid x-api-key");
      case "forbidden":
        return error(403, "permission_error", "Your API key does not have permission to use the specified resource.");
      case "unknown_model":
        return error(404, "not_found_error", `model: ${model}`);
      case "bad_request":
        return error(400, "invalid_request_error", "messages: roles must alternate between \"user\" and \"assistant\"");
      case "rate_limited":
        return error(429, "rate_limit_error", "This request would exceed the rate limit for your organization.", {
          "retry-after": String(retryAfter),
        });
      case "quota_exhausted":
        return error(400, "invalid_request_error",
          "Your credit balance is too low to access the Anthropic API. Please go to Plans & Billing to upgrade or purchase credits.");
      case "server_error":
        return error(500, "api_error", "Internal server error");
      case "overloaded":
        return error(529, "overloaded_error", "Overloaded");
    }
  },
  validate(body, route) {
    if (route.kind !== "answer") return null;
    if (!isObject(body)) return error(400, "invalid_request_error", "The request body is not valid JSON.");
    if (typeof body.model !== "string") return error(400, "invalid_request_error", "model: Field required");
    if (typeof body.max_tokens !== "number") return error(400, "invalid_request_error", "max_tokens: Field required");
    if (!Array.isArray(body.messages) || body.messages.length === 0) {
      return error(400, "invalid_request_error", "messages: Field required");
    }
    return null;
  },
  modelInfo: (model) => ({
    status: 200,
    body: { type: "model", id: model, display_name: model, created_at: "2026-01-01T00:00:00Z" },
  }),
  modelOf: (body, route) => (route.kind === "model" ? route.model : isObject(body) && typeof body.model === "string" ? body.model : null),
  maxTokensOf: (body) => (isObject(body) && typeof body.max_tokens === "number" ? body.max_tokens : null),
  question: lastUserText,
  complete(answer, model) {
    return {
      status: 200,
      headers: { "request-id": newId("req_") },
      body: {
        id: newId("msg_"),
        type: "message",
        role: "assistant",
        model,
        content: [{ type: "text", text: answer.chunks.join("") }],
        stop_reason: STOP[answer.stop],
        stop_sequence: null,
        usage: usage(answer, answer.outputTokens),
      },
    };
  },
  stream(answer, model) {
    return {
      head: [
        sseEvent("message_start", {
          type: "message_start",
          message: {
            id: newId("msg_"), type: "message", role: "assistant", model, content: [],
            stop_reason: null, stop_sequence: null, usage: usage(answer, 1),
          },
        }),
        sseEvent("content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
        sseEvent("ping", { type: "ping" }),
      ],
      chunk: (text) => sseEvent("content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } }),
      tail: [
        sseEvent("content_block_stop", { type: "content_block_stop", index: 0 }),
        sseEvent("message_delta", {
          type: "message_delta",
          delta: { stop_reason: STOP[answer.stop], stop_sequence: null },
          usage: { output_tokens: answer.outputTokens },
        }),
        sseEvent("message_stop", { type: "message_stop" }),
      ],
      overloaded: sseEvent("error", { type: "error", error: { type: "overloaded_error", message: "Overloaded" } }),
    };
  },
};

