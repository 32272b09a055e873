// OpenAI's Chat Completions API (POST /v1/chat/completions, GET
// /v1/models/{id}, Authorization: Bearer) and Azure OpenAI's
// (POST /openai/deployments/{deployment}/chat/completions?api-version=…,
// the api-key header). Streams are `data:` chunks ending with `data: [DONE]`;
// with stream_options.include_usage the last chunk before [DONE] has no
// choices and carries the usage.

import type { ResolvedAnswer, StopReason } from "./script.ts";
import { header, isObject, newId, sseData, type HttpAnswer, type Route, type Wire } from "./wire.ts";

const FINISH: Record<StopReason, string> = { end: "stop", max_tokens: "length", other: "content_filter" };

const openaiError = (status: number, message: string, type: string, code: string | null, headers?: Record<string, string>): HttpAnswer => ({
  status,
  headers: { "x-request-id": newId("req_"), ...headers },
  body: { error: { message, type, param: null, code } },
});

const azureError = (status: number, code: string, message: string, headers?: Record<string, string>): HttpAnswer => ({
  status,
  headers: { "apim-request-id": newId("apim-"), ...headers },
  body: { error: { code, message } },
});

function lastUserText(body: unknown): string {
  const messages = isObject(body) && Array.isArray(body.messages) ? body.messages : [];
  const last = [...messages].reverse().find((m) => isObject(m) && m.role === "user");
  if (!isObject(last)) return "";
  if (typeof last.content === "string") return last.content;
  if (!Array.isArray(last.content)) return "";
  const texts = last.content.filter((p) => isObject(p) && p.type === "text").map((p) => String((p as { text: unknown }).text));
  return texts[texts.length - 1] ?? "";
}

function usage(answer: ResolvedAnswer) {
  return {
    prompt_tokens: answer.inputTokens,
    completion_tokens: answer.outputTokens,
    total_tokens: answer.inputTokens + answer.outputTokens,
    prompt_tokens_details: { cached_tokens: answer.cachedTokens, audio_tokens: 0 },
    completion_tokens_details: { reasoning_tokens: 0, audio_tokens: 0, accepted_prediction_tokens: 0, rejected_prediction_tokens: 0 },
  };
}

function validate(body: unknown, route: Route, error: (message: string) => HttpAnswer, modelInPath: boolean): HttpAnswer | null {
  if (route.kind !== "answer") return null;
  if (!isObject(body)) return error("We could not parse the JSON body of your request.");
  if (!modelInPath && typeof body.model !== "string") return error("you must provide a model parameter");
  if (!Array.isArray(body.messages) || body.messages.length === 0) return error("'messages' must contain at least one message");
  if (body.stream === true && !(isObject(body.stream_options) && body.stream_options.include_usage === true)) {
    // Allowed by the provider; the company server always asks for the usage, so the double insists.
    return error("stream_options.include_usage must be true in these tests");
  }
  return null;
}

function frames(answer: ResolvedAnswer, model: string, azure: boolean) {
  const id = newId("chatcmpl-");
  const created = Math.floor(Date.now() / 1000);
  const chunk = (choices: unknown[], extra: Record<string, unknown> = {}) =>
    sseData({ id, object: "chat.completion.chunk", created, model, system_fingerprint: "fp_double", choices, usage: null, ...extra });
  const head = [chunk([{ index: 0, delta: { role: "assistant", content: "", refusal: null }, logprobs: null, finish_reason: null }])];
  // Azure first sends the prompt's content filter results, without choices.
  if (azure) head.unshift(sseData({ id: "", object: "", created: 0, model: "", choices: [], prompt_filter_results: [{ prompt_index: 0, content_filter_results: {} }] }));
  return {
    head,
    chunk: (text: string) => chunk([{ index: 0, delta: { content: text }, logprobs: null, finish_reason: null }]),
    tail: [
      chunk([{ index: 0, delta: {}, logprobs: null, finish_reason: FINISH[answer.stop] }]),
      chunk([], { usage: usage(answer) }),
      sseData("[DONE]"),
    ],
    overloaded: sseData({ error: { message: "The server had an error while processing your request. Sorry about that!", type: "server_error", param: null, code: null } }),
  };
}

function completion(answer: ResolvedAnswer, model: string): HttpAnswer {
  return {
    status: 200,
    body: {
      id: newId("chatcmpl-"),
      object: "chat.completion",
      created: Math.floor(Date.now() / 1000),
      model,
      system_fingerprint: "fp_double",
      choices: [{
        index: 0,
        message: { role: "assistant", content: answer.chunks.join(""), refusal: null },
        logprobs: null,
        finish_reason: FINISH[answer.stop],
      }],
      usage: usage(answer),
    },
  };
}

const bearer = (headers: Record<string, string | string[] | undefined>) => {
  const value = header(headers, "authorization");
  return value?.startsWith("Bearer ") ? value.slice(7) : null;
};

export const openaiWire: Wire = {
  family: "openai",
  keyHeader: "authorization",
  presentedKey: bearer,
  route(method, url) {
    if (method === "POST" && url.pathname === "/v1/chat/completions") return { kind: "answer", stream: false, model: null };
    const model = /^\/v1\/models\/([^/]+)$/.exec(url.pathname);
    if (method === "GET" && model) return { kind: "model", model: decodeURIComponent(model[1]) };
    return null;
  },
  keyRefusal: (presented) =>
    presented
      ? openaiError(401, `Incorrect API key provided: ${presented}. You can find your API key at https://platform.openai.com/account/api-keys.`, "invalid_request_error", "invalid_api_key")
      : openaiError(401, "You didn't provide an API key.", "invalid_request_error", null),
  notFound: (path) => openaiError(404, `Invalid URL (${path})`, "invalid_request_error", null),
  failure(kind, model, retryAfter) {
    switch (kind) {
      case "unauthorized":
        return openaiError(401, "Incorrect API key provided.", "invalid_request_error", "invalid_api_key");
      case "forbidden":
        return openaiError(403, "You are not allowed to sample from this model", "invalid_request_error", "unsupported_country_region_territory");
      case "unknown_model":
        return openaiError(404, `The model \`${model}\` does not exist or you do not have access to it.`, "invalid_request_error", "model_not_found");
      case "bad_request":
        return openaiError(400, "Invalid value for 'messages'.", "invalid_request_error", null);
      case "rate_limited":
        return openaiError(429, `Rate limit reached for ${model} on requests per min (RPM): Limit 3, Used 3, Requested 1.`, "requests", "rate_limit_exceeded", {
          "retry-after": String(retryAfter),
          "x-ratelimit-reset-requests": `${retryAfter}s`,
        });
      case "quota_exhausted":
        return openaiError(429, "You exceeded your current quota, please check your plan and billing details.", "insufficient_quota", "insufficient_quota");
      case "server_error":
        return openaiError(500, "The server had an error while processing your request. Sorry about that!", "server_error", null);
      case "overloaded":
        return openaiError(503, "The engine is currently overloaded, please try again later.", "server_error", null);
    }
  },
  validate: (body, route) => validate(body, route, (m) => openaiError(400, m, "invalid_request_error", null), false),
  modelInfo: (model) => ({ status: 200, body: { id: model, object: "model", created: 1_700_000_000, owned_by: "system" } }),
  modelOf: (body, route) => (route.kind === "model" ? route.model : isObject(body) && typeof body.model === "string" ? body.model : null),
  maxTokensOf: (body) =>
    isObject(body) ? (typeof body.max_completion_tokens === "number" ? body.max_completion_tokens : typeof body.max_tokens === "number" ? body.max_tokens : null) : null,
  question: lastUserText,
  complete: completion,
  stream: (answer, model) => frames(answer, model, false),
};

export const azureWire: Wire = {
  family: "azure_openai",
  keyHeader: "api-key",
  presentedKey: (headers) => header(headers, "api-key"),
  route(method, url) {
    const match = /^\/openai\/deployments\/([^/]+)\/chat\/completions$/.exec(url.pathname);
    if (method === "POST" && match) return { kind: "answer", stream: false, model: decodeURIComponent(match[1]) };
    return null;
  },
  checkHeaders(_headers, url) {
    const version = url.searchParams.get("api-version");
    if (!version) return azureError(404, "404", "Resource not found");
    if (!/^\d{4}-\d{2}-\d{2}(-preview)?$/.test(version)) {
      return azureError(400, "BadRequest", "API version not supported");
    }
    return null;
  },
  keyRefusal: () =>
    azureError(401, "401", "Access denied due to invalid subscription key or wrong API endpoint. Make sure to provide a valid key for an active subscription and use a correct regional API endpoint for your resource."),
  notFound: () => azureError(404, "404", "Resource not found"),
  failure(kind, model, retryAfter) {
    switch (kind) {
      case "unauthorized":
        return azureError(401, "401", "Access denied due to invalid subscription key or wrong API endpoint.");
      case "forbidden":
        return azureError(403, "403", "Traffic is not from an approved private endpoint.");
      case "unknown_model":
        return azureError(404, "DeploymentNotFound", `The API deployment ${model} for this resource does not exist. If you created the deployment within the last 5 minutes, please wait a moment and try again.`);
      case "bad_request":
        return azureError(400, "BadRequest", "Invalid value for 'messages'.");
      case "rate_limited":
        return azureError(429, "429", `Requests to the ChatCompletions_Create Operation have exceeded token rate limit of your current pricing tier. Please retry after ${retryAfter} seconds.`, {
          "retry-after": String(retryAfter),
          "retry-after-ms": String(retryAfter * 1000),
        });
      case "quota_exhausted":
        return azureError(429, "insufficient_quota", "The quota of this resource is used up.");
      case "server_error":
        return azureError(500, "InternalServerError", "The server had an error while processing your request.");
      case "overloaded":
        return azureError(503, "ServiceUnavailable", "The service is temporarily unable to process your request. Please try again later.");
    }
  },
  validate: (body, route) => validate(body, route, (m) => azureError(400, "BadRequest", m), true),
  modelInfo: (model) => azureError(404, "404", `Resource not found: ${model}`),
  modelOf: (_body, route) => route.model,
  maxTokensOf: openaiWire.maxTokensOf,
  question: lastUserText,
  complete: completion,
  stream: (answer, model) => frames(answer, model, true),
};
