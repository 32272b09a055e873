// The provider adapters (server/shared/providers) in Deno against the
// provider doubles (tests/doubles/providers): answers, request formats,
// failures, aborts and time-outs, for every family.

import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, it } from "node:test";

import { startProviderDoubles, tlsFromEnvironment, type ProviderDoubles, type Step } from "../../../tests/doubles/providers/index.ts";
import type { ProviderFamily } from "../../shared/providers/types.ts";
import { bundleFunction } from "../../build/bundle_function.mjs";
import { AdapterDriver, ROOT, type DriverRequest, type Outcome } from "./support.ts";

const FAMILIES: ProviderFamily[] = ["anthropic", "openai", "google", "azure_openai"];
const KEYS: Record<ProviderFamily, string> = {
  anthropic: "sk-ant-corvane-test-7Hq2xV",
  openai: "sk-proj-corvane-test-9Lw4mB",
  google: "AIzaCorvaneTest3Kt8pQ",
  azure_openai: "azkeycorvanetest5Rn1zD",
};
const MODELS: Record<ProviderFamily, string> = {
  anthropic: "claude-haiku-4-5-20251001",
  openai: "gpt-5.1-mini",
  google: "gemini-2.5-flash",
  azure_openai: "corvane-gpt-deployment",
};
const SYSTEM = "You answer questions about pharmaceutical manufacturing work.";

function target(family: ProviderFamily, apiKey = KEYS[family]) {
  return { family, apiKey, model: MODELS[family], baseUrl: family === "azure_openai" ? "https://corvane-test.openai.azure.com/" : null };
}

function request(family: ProviderFamily, extra: Partial<DriverRequest> = {}): DriverRequest {
  return { target: target(family), system: SYSTEM, messages: [{ role: "user", text: "What is a deviation?" }], maxOutputTokens: 256, ...extra };
}

const deltas = (outcome: Outcome) => outcome.events.filter((e) => e.type === "delta").map((e) => (e as { text: string }).text);

function assertClean(family: ProviderFamily, outcome: Outcome, ...secrets: string[]) {
  const message = outcome.error?.message ?? "";
  for (const secret of secrets) assert.ok(!message.includes(secret), `the key appears in "${message}"`);
  assert.match(message, new RegExp(`^${family}: [a-z' ]+(, HTTP \\d{3})?(, [A-Za-z_.-]+)?$`), `"${message}" is not a short summary`);
}

let doubles: ProviderDoubles;
let driver: AdapterDriver;

before(async () => {
  doubles = await startProviderDoubles({ keys: KEYS, tls: tlsFromEnvironment() });
  driver = new AdapterDriver({ CORVANE_PROVIDER_BASE_URLS: doubles.baseUrls });
});

after(async () => {
  await driver?.close();
  await doubles?.close();
});

function double(family: ProviderFamily) {
  const d = doubles.doubles[family];
  d.reset();
  return d;
}

describe("answers", () => {
  for (const family of FAMILIES) {
    it(`${family}: deltas arrive while the provider is still sending, then the finish with its token counts`, async () => {
      const provider = double(family);
      const chunks = ["A deviation ", "is a departure ", "from an approved ", "instruction."];
      provider.script({ chunks, chunkDelayMs: 250, inputTokens: 1500, outputTokens: 14, cachedTokens: 1024, cacheWriteTokens: family === "anthropic" ? 200 : 0 });
      let outcomeAtFirstDelta: string | null = null;
      const outcome = await driver.stream(request(family), {
        onEvent: (event) => {
          if (event.type === "delta" && outcomeAtFirstDelta === null) outcomeAtFirstDelta = provider.requests[0]?.outcome ?? "none";
        },
      });
      assert.equal(outcome.error, undefined, outcome.error?.message);
      assert.deepEqual(deltas(outcome), chunks);
      assert.deepEqual(outcome.events.at(-1), { type: "finish", reason: "end", inputTokens: 1500, outputTokens: 14, cachedTokens: 1024 });
      assert.equal(outcomeAtFirstDelta, "pending", "the first delta must reach the caller before the provider has finished");
      assert.equal(provider.requests.length, 1);
    });
  }

  for (const family of FAMILIES) {
    it(`${family}: a cut-off answer finishes with the reason max_tokens, streamed and not`, async () => {
      const provider = double(family);
      provider.script(
        { chunks: ["Step 1: ", "clean the"], stop: "max_tokens", inputTokens: 40, outputTokens: 5 },
        { chunks: ["Step 1: clean the"], stop: "max_tokens", inputTokens: 41, outputTokens: 5, cachedTokens: 0 },
      );
      const streamed = await driver.stream(request(family, { maxOutputTokens: 5 }));
      assert.deepEqual(streamed.events.at(-1), { type: "finish", reason: "max_tokens", inputTokens: 40, outputTokens: 5, cachedTokens: 0 });
      const completed = await driver.complete(request(family, { maxOutputTokens: 5 }));
      assert.equal(completed.error, undefined, completed.error?.message);
      assert.deepEqual(completed.result, { text: "Step 1: clean the", reason: "max_tokens", inputTokens: 41, outputTokens: 5, cachedTokens: 0 });
      assert.deepEqual(provider.requests.map((r) => [r.stream, r.maxTokens]), [[true, 5], [false, 5]]);
    });
  }

  it("anthropic: a completion may ask for many output tokens (the caller's deadline bounds it)", async () => {
    const provider = double("anthropic");
    const outcome = await driver.complete(request("anthropic", { maxOutputTokens: 64_000 }));
    assert.equal(outcome.error, undefined, outcome.error?.message);
    assert.equal(provider.requests[0].maxTokens, 64_000);
  });

  for (const family of FAMILIES) {
    it(`${family}: an empty answer the provider stopped for another reason (a refused prompt) is complete`, async () => {
      double(family).script({ chunks: [], stop: "other", inputTokens: 30, outputTokens: 0 });
      const outcome = await driver.stream(request(family));
      assert.equal(outcome.error, undefined, outcome.error?.message);
      assert.deepEqual(outcome.events, [{ type: "finish", reason: "other", inputTokens: 30, outputTokens: 0, cachedTokens: 0 }]);
    });
  }

  for (const family of FAMILIES) {
    it(`${family}: without a script the double answers from the last question`, async () => {
      double(family);
      const outcome = await driver.stream(request(family, { messages: [{ role: "user", text: "Define   CAPA please" }] }));
      assert.equal(deltas(outcome).join(""), "Answer to: Define CAPA please.");
      assert.equal(outcome.events.at(-1)?.type, "finish");
    });
  }
});

describe("what reaches the provider", () => {
  const PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const conversation = (): Partial<DriverRequest> => ({
    temperature: 0.2,
    maxOutputTokens: 321,
    messages: [
      { role: "user", text: "What is a deviation?" },
      { role: "assistant", text: "A departure from an approved instruction." },
      {
        role: "user",
        text: "Summarise the attached SOP.",
        documents: [{ name: "SOP-12 Cleaning.docx", text: "1. Rinse the vessel.\n2. Dry it." }],
        images: [{ mediaType: "image/png", base64: PNG }],
      },
    ],
  });

  const checks: Record<ProviderFamily, (body: any, path: string) => void> = {
    anthropic(body, path) {
      assert.equal(path, "/v1/messages");
      assert.equal(body.model, MODELS.anthropic);
      assert.equal(body.max_tokens, 321);
      assert.equal(body.temperature, 0.2);
      assert.deepEqual(body.system, [{ type: "text", text: SYSTEM, cache_control: { type: "ephemeral" } }]);
      assert.deepEqual(body.messages.slice(0, 2), [
        { role: "user", content: "What is a deviation?" },
        { role: "assistant", content: "A departure from an approved instruction." },
      ]);
      const last = body.messages[2];
      assert.equal(last.role, "user");
      assert.deepEqual(last.content[0], { type: "image", source: { type: "base64", media_type: "image/png", data: PNG } });
      assert.equal(last.content[1].type, "text");
      assert.match(last.content[1].text, /SOP-12 Cleaning\.docx[\s\S]*1\. Rinse the vessel\.\n2\. Dry it\./);
      assert.deepEqual(last.content.at(-1), { type: "text", text: "Summarise the attached SOP." });
    },
    openai(body, path) {
      assert.equal(path, "/v1/chat/completions");
      assert.equal(body.model, MODELS.openai);
      assert.equal(body.max_completion_tokens, 321);
      assert.equal(body.temperature, 0.2);
      assert.deepEqual(body.stream_options, { include_usage: true });
      assert.deepEqual(body.messages.slice(0, 3), [
        { role: "system", content: SYSTEM },
        { role: "user", content: "What is a deviation?" },
        { role: "assistant", content: "A departure from an approved instruction." },
      ]);
      const last = body.messages[3];
      assert.deepEqual(last.content[0], { type: "image_url", image_url: { url: `data:image/png;base64,${PNG}` } });
      assert.match(last.content[1].text, /SOP-12 Cleaning\.docx[\s\S]*1\. Rinse the vessel\./);
      assert.deepEqual(last.content.at(-1), { type: "text", text: "Summarise the attached SOP." });
    },
    azure_openai(body, path) {
      assert.equal(path, `/openai/deployments/${MODELS.azure_openai}/chat/completions?api-version=2024-10-21`);
      assert.equal(body.max_completion_tokens, 321);
      assert.equal(body.messages[0].role, "system");
      assert.deepEqual(body.messages[3].content[0], { type: "image_url", image_url: { url: `data:image/png;base64,${PNG}` } });
      assert.match(body.messages[3].content[1].text, /SOP-12 Cleaning\.docx/);
    },
    google(body, path) {
      assert.equal(path, `/v1beta/models/${MODELS.google}:streamGenerateContent?alt=sse`);
      assert.deepEqual(body.systemInstruction?.parts?.map((p: { text: string }) => p.text), [SYSTEM]);
      assert.equal(body.generationConfig.maxOutputTokens, 321);
      assert.equal(body.generationConfig.temperature, 0.2);
      assert.deepEqual(body.contents.slice(0, 2), [
        { role: "user", parts: [{ text: "What is a deviation?" }] },
        { role: "model", parts: [{ text: "A departure from an approved instruction." }] },
      ]);
      const last = body.contents[2];
      assert.equal(last.role, "user");
      assert.deepEqual(last.parts[0], { inlineData: { mimeType: "image/png", data: PNG } });
      assert.match(last.parts[1].text, /SOP-12 Cleaning\.docx[\s\S]*1\. Rinse the vessel\./);
      assert.deepEqual(last.parts.at(-1), { text: "Summarise the attached SOP." });
    },
  };

  for (const family of FAMILIES) {
    it(`${family}: history, a document and an image in the provider's format, the key only in its header`, async () => {
      const provider = double(family);
      const outcome = await driver.stream(request(family, conversation()));
      assert.equal(outcome.error, undefined, outcome.error?.message);
      assert.equal(provider.requests.length, 1);
      const recorded = provider.requests[0];
      assert.equal(recorded.keyAccepted, true);
      assert.equal(recorded.model, MODELS[family]);
      checks[family](recorded.body, recorded.path);
      assert.ok(!JSON.stringify(recorded).includes(KEYS[family]), "the key travels only in the key header");
    });
  }
});

describe("failures", () => {
  interface Case {
    name: string;
    step?: Step;
    wrongKey?: boolean;
    code: string;
    status?: Partial<Record<ProviderFamily, number>> & { all?: number };
    retryAfterSeconds?: number;
    deltasBefore?: number;
  }
  const CASES: Case[] = [
    { name: "a key the provider does not know", wrongKey: true, code: "PROVIDER_KEY", status: { all: 401, google: 400 } },
    { name: "401", step: { failure: "unauthorized" }, code: "PROVIDER_KEY", status: { all: 401 } },
    { name: "403", step: { failure: "forbidden" }, code: "PROVIDER_KEY", status: { all: 403 } },
    { name: "an unknown model or deployment", step: { failure: "unknown_model" }, code: "INTERNAL", status: { all: 404 } },
    { name: "a refused request", step: { failure: "bad_request" }, code: "INTERNAL", status: { all: 400 } },
    { name: "the rate limit", step: { failure: "rate_limited", retryAfterSeconds: 11 }, code: "PROVIDER_LIMIT", status: { all: 429 }, retryAfterSeconds: 11 },
    { name: "credit used up", step: { failure: "quota_exhausted" }, code: "PROVIDER_LIMIT" },
    { name: "a server error", step: { failure: "server_error" }, code: "PROVIDER_DOWN", status: { all: 500 } },
    { name: "an overloaded provider", step: { failure: "overloaded" }, code: "PROVIDER_DOWN", status: { all: 503, anthropic: 529 } },
    { name: "an error event inside the stream", step: { failure: "overloaded_in_stream", chunks: ["Partial "] }, code: "PROVIDER_DOWN", deltasBefore: 1 },
    { name: "a stream cut mid-way", step: { chunks: ["One ", "two ", "three ", "four."], chunkDelayMs: 150, cutAfterChunks: 2 }, code: "PROVIDER_DOWN", deltasBefore: 2 },
  ];

  for (const family of FAMILIES) {
    it(`${family}: each failure gives its code, once, without the key or the provider's words`, async () => {
      for (const c of CASES) {
        const provider = double(family);
        if (c.step) provider.script(c.step);
        const wrongKey = `${KEYS[family]}-revoked`;
        const outcome = await driver.stream(request(family, c.wrongKey ? { target: target(family, wrongKey) } : {}));
        assert.equal(outcome.error?.code, c.code, `${c.name}: ${JSON.stringify(outcome.error)}`);
        assert.equal(outcome.error?.name, "ProviderError", c.name);
        const status = c.status ? c.status[family] ?? c.status.all : undefined;
        if (status !== undefined) assert.equal(outcome.error?.status, status, c.name);
        if (c.retryAfterSeconds !== undefined) assert.equal(outcome.error?.retryAfterSeconds, c.retryAfterSeconds, c.name);
        if (c.deltasBefore !== undefined) assert.equal(deltas(outcome).length, c.deltasBefore, c.name);
        assert.equal(outcome.events.some((e) => e.type === "finish"), false, c.name);
        assertClean(family, outcome, KEYS[family], wrongKey);
        assert.equal(provider.requests.length, 1, `${c.name}: the SDK must not retry`);
      }
    });
  }

  for (const family of FAMILIES) {
    it(`${family}: the classifier's completion and the key check map failures the same way`, async () => {
      const provider = double(family);
      provider.script({ failure: "rate_limited", retryAfterSeconds: 3 }, { failure: "overloaded" }, { failure: "server_error" });
      const limited = await driver.complete(request(family));
      assert.deepEqual([limited.error?.code, limited.error?.retryAfterSeconds], ["PROVIDER_LIMIT", 3]);
      assert.equal((await driver.complete(request(family))).error?.code, "PROVIDER_DOWN");
      assert.equal((await driver.check(request(family))).error?.code, "PROVIDER_DOWN");
      const wrong = await driver.check(request(family, { target: target(family, "not-the-key") }));
      assert.equal(wrong.error?.code, "PROVIDER_KEY");
      assertClean(family, wrong, "not-the-key");
    });
  }
});

describe("the key check", () => {
  const PATHS: Record<ProviderFamily, [string, string]> = {
    anthropic: ["GET", `/v1/models/${MODELS.anthropic}`],
    openai: ["GET", `/v1/models/${MODELS.openai}`],
    google: ["GET", `/v1beta/models/${MODELS.google}`],
    azure_openai: ["POST", `/openai/deployments/${MODELS.azure_openai}/chat/completions?api-version=2024-10-21`],
  };
  for (const family of FAMILIES) {
    it(`${family}: proves key and model with one cheap call; an unknown model is a 404`, async () => {
      const provider = double(family);
      const ok = await driver.check(request(family));
      assert.equal(ok.error, undefined, ok.error?.message);
      assert.deepEqual([provider.requests[0].method, provider.requests[0].path], PATHS[family]);
      if (family === "azure_openai") assert.ok((provider.requests[0].maxTokens ?? 0) <= 16);
      provider.script({ failure: "unknown_model" });
      const unknown = await driver.check(request(family));
      assert.deepEqual([unknown.error?.code, unknown.error?.status], ["INTERNAL", 404]);
    });
  }
});

describe("stopping", () => {
  for (const family of FAMILIES) {
    it(`${family}: an abort mid-stream stops the call and closes the provider's connection`, async () => {
      const provider = double(family);
      provider.script({ chunks: ["a ", "b ", "c ", "d ", "e ", "f ", "g ", "h."], chunkDelayMs: 200 });
      const outcome = await driver.stream(request(family), { abortAfterDeltas: 2 });
      assert.equal(outcome.error?.code, "ABORTED");
      assert.deepEqual(deltas(outcome), ["a ", "b "]);
      assert.equal(await provider.settled(provider.requests[0]), "closed_early");
    });

    it(`${family}: no first token in time is TIMEOUT, streamed and not, and the call is dropped`, async () => {
      const provider = double(family);
      provider.script({ firstTokenDelayMs: 20_000 }, { firstTokenDelayMs: 20_000 });
      const streamed = await driver.stream(request(family, { firstTokenTimeoutMs: 300 }));
      assert.equal(streamed.error?.code, "TIMEOUT");
      assert.equal(streamed.events.length, 0);
      const completed = await driver.complete(request(family, { firstTokenTimeoutMs: 300 }));
      assert.equal(completed.error?.code, "TIMEOUT");
      for (const recorded of provider.requests) assert.equal(await provider.settled(recorded), "closed_early");
    });
  }

  it("an abort before the call makes no request at all", async () => {
    for (const family of FAMILIES) {
      const provider = double(family);
      const outcome = await driver.stream(request(family), { abortBefore: true });
      assert.equal(outcome.error?.code, "ABORTED");
      assert.equal(provider.requests.length, 0);
    }
  });
});

describe("bounds", () => {
  for (const family of FAMILIES) {
    it(`${family}: an answer beyond 4 MiB ends with an error instead of growing`, async () => {
      const provider = double(family);
      const mebibyte = "x".repeat(1024 * 1024);
      provider.script({ chunks: [mebibyte, mebibyte, mebibyte, mebibyte, "beyond"] });
      const outcome = await driver.stream(request(family));
      assert.equal(outcome.error?.code, "INTERNAL");
      assert.match(outcome.error?.message ?? "", /larger than the limit/);
      assert.equal(deltas(outcome).length, 4);
    });
  }
});

describe("provider addresses", () => {
  async function closedPort(): Promise<number> {
    const server = net.createServer();
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const port = (server.address() as net.AddressInfo).port;
    await new Promise<void>((resolve) => server.close(() => resolve()));
    return port;
  }

  it("a provider that refuses connections is PROVIDER_DOWN; Azure needs an https resource address", async () => {
    const port = await closedPort();
    const closed = `http://127.0.0.1:${port}`;
    const other = new AdapterDriver({ CORVANE_PROVIDER_BASE_URLS: JSON.stringify({ anthropic: closed, openai: closed, google: closed }) });
    try {
      for (const family of ["anthropic", "openai", "google"] as const) {
        const outcome = await other.stream(request(family));
        assert.equal(outcome.error?.code, "PROVIDER_DOWN", `${family}: ${JSON.stringify(outcome.error)}`);
        assertClean(family, outcome, KEYS[family]);
      }
      // No address for Azure in the variable: the row's address is used, and it must be https.
      for (const baseUrl of ["http://corvane-test.openai.azure.com/", "https://user:pass@corvane-test.openai.azure.com/", null]) {
        const outcome = await other.stream(request("azure_openai", { target: { ...target("azure_openai"), baseUrl } }));
        assert.equal(outcome.error?.code, "INTERNAL", String(baseUrl));
        assert.ok(!outcome.error?.message.includes("pass"), outcome.error?.message);
      }
    } finally {
      await other.close();
    }
  });

  it("CORVANE_PROVIDER_BASE_URLS refuses plain http beyond loopback and unknown families", async () => {
    for (const value of ['{"openai":"http://192.0.2.10:8080"}', '{"mistral":"https://127.0.0.1:1"}', "not json", '["https://127.0.0.1:1"]']) {
      const other = new AdapterDriver({ CORVANE_PROVIDER_BASE_URLS: value });
      try {
        const outcome = await other.stream(request("openai"));
        assert.equal(outcome.error?.code, "INTERNAL", value);
        assert.match(outcome.error?.message ?? "", /CORVANE_PROVIDER_BASE_URLS is not valid/, value);
      } finally {
        await other.close();
      }
    }
  });
});

describe("the deployed form", () => {
  it("bundles under the bundle's import rules, leaving only the pinned SDKs", async () => {
    const bytes = await bundleFunction(`${ROOT}server/shared/providers/mod.ts`, `${ROOT}server`);
    const imports = [...bytes.toString("utf8").matchAll(/^import .* from "([^"]+)";$/gm)].map((m) => m[1]).sort();
    assert.deepEqual(imports, ["npm:@anthropic-ai/sdk@1.20.0", "npm:@google/genai@3.6.1", "npm:openai@7.74.0"]);
  });
});
