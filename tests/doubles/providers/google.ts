// Google's Gemini API: POST /v1beta/models/{model}:generateContent and
// :streamGenerateContent?alt=sse (server-sent events of
// GenerateContentResponse), GET /v1beta/models/{model}, the x-goog-api-key
// header, and google.rpc error bodies {"error":{"code","message","status"}}.

import type { ResolvedAnswer, StopReason } from "./script.ts";
import { header, isObject, newId, type HttpAnswer, type Wire } from "./wire.ts";

const FINISH: Record<StopReason, string> = { end: "STOP", max_tokens: "MAX_TOKENS", other: "SAFETY" };

const rpcError = (code: number, status: string, message: string, details?: unknown[], headers?: Record<string, string>): HttpAnswer => ({
  status: code,
  headers,
  body: { error: { code, message, status, ...(details ? { details } : {}) } },
});

// Gemini's server-sent events end with CR LF CR LF.
const frame = (data: unknown) => `data: ${JSON.stringify(data)}\r\n\r\n`;

function lastUserText(body: unknown): string {
  const contents = isObject(body) && Array.isArray(body.contents) ? body.contents : [];
  const last = [...contents].reverse().find((c) => isObject(c) && c.role === "user");
  if (!isObject(last) || !Array.isArray(last.parts)) return "";
  const texts = last.parts.filter((p) => isObject(p) && typeof p.text === "string").map((p) => (p as { text: string }).text);
  return texts[texts.length - 1] ?? "";
}

function usage(answer: ResolvedAnswer, final: boolean) {
  return {
    promptTokenCount: answer.inputTokens,
    ...(final ? { candidatesTokenCount: answer.outputTokens } : {}),
    totalTokenCount: answer.inputTokens + (final ? answer.outputTokens : 0),
    ...(answer.cachedTokens ? { cachedContentTokenCount: answer.cachedTokens } : {}),
    promptTokensDetails: [{ modality: "TEXT", tokenCount: answer.inputTokens }],
  };
}

export const googleWire: Wire = {
  family: "google",
  keyHeader: "x-goog-api-key",
  presentedKey: (headers) => header(headers, "x-goog-api-key"),
  route(method, url) {
    const match = /^\/v1beta\/models\/([^/:]+)(?::(generateContent|streamGenerateContent))?$/.exec(url.pathname);
    if (!match) return null;
    const model = decodeURIComponent(match[1]);
    if (method === "GET" && !match[2]) return { kind: "model", model };
    if (method !== "POST" || !match[2]) return null;
    const stream = match[2] === "streamGenerateContent";
    // Without alt=sse the stream is one JSON array; the SDK always asks for server-sent events.
    if (stream && url.searchParams.get("alt") !== "sse") return null;
    return { kind: "answer", stream, model };
  },
  // The Gemini API answers a key it does not know with 400 and the reason API_KEY_INVALID.
  keyRefusal: () =>
    rpcError(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.", [
      { "@type": "type.googleapis.com/google.rpc.ErrorInfo", reason: "API_KEY_INVALID", domain: "googleapis.com", metadata: { service: "generativelanguage.googleapis.com" } },
    ]),
  notFound: (path) => rpcError(404, "NOT_FOUND", `The requested URL ${path} was not found on this server.`),
  failure(kind, model, retryAfter) {
    switch (kind) {
      case "unauthorized":
        return rpcError(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");
      case "forbidden":
        return rpcError(403, "PERMISSION_DENIED", "Method doesn't allow unregistered callers (callers without established identity). Please use API Key or other form of API consumer identity to call this API.");
      case "unknown_model":
        return rpcError(404, "NOT_FOUND", `models/${model} is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods.`);
      case "bad_request":
        return rpcError(400, "INVALID_ARGUMENT", "Please ensure that multiturn requests alternate between user and model.");
      case "rate_limited":
        return rpcError(429, "RESOURCE_EXHAUSTED", "You exceeded your current quota, please check your plan and billing details.", [
          { "@type": "type.googleapis.com/google.rpc.QuotaFailure", violations: [{ quotaMetric: "generativelanguage.googleapis.com/generate_content_free_tier_requests", quotaId: "GenerateRequestsPerMinutePerProjectPerModel-FreeTier" }] },
          { "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay: `${retryAfter}s` },
        ]);
      case "quota_exhausted":
        return rpcError(429, "RESOURCE_EXHAUSTED", "Your prepayment credits are depleted. Please go to AI Studio to manage your project and billing.");
      case "server_error":
        return rpcError(500, "INTERNAL", "An internal error has occurred. Please retry or report in https://developers.generativeai.google/guide/troubleshooting");
      case "overloaded":
        return rpcError(503, "UNAVAILABLE", "The model is overloaded. Please try again later.");
    }
  },
  validate(body, route) {
    if (route.kind !== "answer") return null;
    if (!isObject(body)) return rpcError(400, "INVALID_ARGUMENT", "Invalid JSON payload received.");
    if (!Array.isArray(body.contents) || body.contents.length === 0) {
      return rpcError(400, "INVALID_ARGUMENT", "* GenerateContentRequest.contents: contents is not specified");
    }
    return null;
  },
  modelInfo: (model) => ({
    status: 200,
    body: {
      name: `models/${model}`, version: "001", displayName: model, inputTokenLimit: 1_048_576, outputTokenLimit: 65_536,
      supportedGenerationMethods: ["generateContent", "countTokens"],
    },
  }),
  modelOf: (_body, route) => route.model,
  maxTokensOf: (body) => {
    const config = isObject(body) && isObject(body.generationConfig) ? body.generationConfig : null;
    return config && typeof config.maxOutputTokens === "number" ? config.maxOutputTokens : null;
  },
  question: lastUserText,
  complete(answer, model) {
    return {
      status: 200,
      body: {
        candidates: [{ content: { parts: [{ text: answer.chunks.join("") }], role: "model" }, finishReason: FINISH[answer.stop], index: 0 }],
        usageMetadata: usage(answer, true),
        modelVersion: model,
        responseId: newId("resp"),
      },
    };
  },
  stream(answer, model) {
    const responseId = newId("resp");
    const last = answer.chunks.length - 1;
    const piece = (text: string, index: number) =>
      frame({
        candidates: [{
          content: { parts: [{ text }], role: "model" },
          ...(index === last ? { finishReason: FINISH[answer.stop] } : {}),
          index: 0,
        }],
        usageMetadata: usage(answer, index === last),
        modelVersion: model,
        responseId,
      });
    // An empty answer stopped for another reason is a refused prompt: promptFeedback, no candidates.
    const blocked = frame({ promptFeedback: { blockReason: "SAFETY" }, usageMetadata: usage(answer, true), modelVersion: model, responseId });
    return {
      head: [],
      // The last piece carries the finish reason and the final usage; an empty answer sends one empty piece.
      chunk: piece,
      tail: last >= 0 ? [] : answer.stop === "other" ? [blocked] : [piece("", last)],
      overloaded: frame({ error: { code: 503, message: "The model is overloaded. Please try again later.", status: "UNAVAILABLE" } }),
    };
  },
};
