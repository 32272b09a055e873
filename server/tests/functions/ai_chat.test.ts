// ai-chat on the platform stand-in with the provider doubles: answers from
// each provider family, the rule and classifier stages, routes, provider
// failures, every limit, cut-off answers and their continuation, files from
// answers, suppressed code, forged history, and the records each leaves.

import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { after, before, beforeEach, describe, test } from "node:test";

import { startProviderDoubles, tlsFromEnvironment, type ProviderDoubles } from "../../../tests/doubles/providers/index.ts";
import { addProvider, ask, question, setRoute, type Family } from "../support/ai_chat.ts";
import { CompanyServer, createPerson, registeredPc, signIn, startCompanyServer } from "../support/company_server.ts";

let server: CompanyServer;
let providers: ProviderDoubles;
const keys: Record<Family, string> = {
  anthropic: "sk-ant-test-0001",
  openai: "sk-openai-test-0002",
  google: "google-test-key-0003",
  azure_openai: "azure-test-key-0004",
};
const providerIds = {} as Record<Family, string>;

const sha256 = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

async function person(options: { role?: "user" | "admin"; domainId?: string | null; dailyTokens?: number } = {}) {
  const role = options.role ?? "user";
  const pc = await registeredPc(server);
  const created = await createPerson(server, { role, domainId: options.domainId });
  if (role === "admin") await server.query("update public.devices set admin_login_allowed = true where id = $1", [pc.deviceId]);
  if (options.dailyTokens) {
    await server.query("update public.profiles set daily_token_limit = $2 where id = $1", [created.id, options.dailyTokens]);
  }
  const { session } = await signIn(server, pc, created);
  return { id: created.id, token: session.access_token as string };
}

async function resetCompany() {
  for (const d of Object.values(providers.doubles)) d.reset();
  await server.query("delete from public.ai_routes");
  await server.query("delete from public.budgets");
  await server.query("update public.ai_providers set status = 'active'");
  await setRoute(server, providerIds.anthropic, "claude-sonnet-5-5");
}

async function usageOf(userId: string) {
  return server.query(
    `select kind, provider, model, input_tokens::int, output_tokens::int, cached_tokens::int, est_cost::float, requests, blocked
       from public.usage_daily where user_id = $1 order by kind, provider nulls first`,
    [userId],
  );
}

before(async () => {
  providers = await startProviderDoubles({ keys, tls: tlsFromEnvironment() });
  const functionEnv: Record<string, string> = { CORVANE_PROVIDER_BASE_URLS: providers.baseUrls };
  if (process.env.CORVANE_TEST_TLS_CA) functionEnv.DENO_CERT = process.env.CORVANE_TEST_TLS_CA;
  server = await startCompanyServer({ functionEnv });
  for (const family of Object.keys(keys) as Family[]) providerIds[family] = await addProvider(server, family, keys[family]);
});
after(async () => {
  await server?.close();
  await providers?.close();
});
beforeEach(resetCompany);

describe("answers", () => {
  const models: Record<Family, string> = {
    anthropic: "claude-sonnet-5-5",
    openai: "gpt-test-standard",
    google: "gemini-test-standard",
    azure_openai: "corvane-standard",
  };
  for (const family of Object.keys(models) as Family[]) {
    test(`streams an answer from ${family}, records it and counts its usage`, async () => {
      await setRoute(server, providerIds[family], models[family]);
      providers.doubles[family].script({
        chunks: ["A pump ", "losing flow ", "needs a **checklist**."], inputTokens: 900, outputTokens: 12, cachedTokens: 300,
      });
      const asker = await person({ domainId: "ENG" });
      const answer = await ask(server, asker.token, question("How do I troubleshoot a centrifugal pump losing flow?"));

      assert.equal(answer.status, 200);
      assert.match(answer.contentType, /^text\/event-stream/);
      assert.deepEqual(answer.events.map((e) => e.event), ["meta", "delta", "delta", "delta", "end"]);
      const [meta] = answer.of("meta");
      assert.deepEqual(meta, { promptId: meta.promptId, model: models[family], provider: family, decision: "allowed" });
      assert.equal(answer.text, "A pump losing flow needs a **checklist**.");
      assert.deepEqual(answer.end, {
        promptId: meta.promptId, status: "ok", inputTokens: 900, outputTokens: 12, cachedTokens: 300,
        tokensLeftToday: 150_000 - 912, answerSha256: sha256(answer.text), model: models[family],
      });

      const [request] = providers.doubles[family].requests;
      assert.equal(request.model, models[family]);
      assert.equal(request.keyAccepted, true);
      assert.match(JSON.stringify(request.body), /Engineering, Maintenance & Projects/, "the domain's instructions reach the model");

      const [row] = await server.query(
        `select l.decision, l.domain_id, l.conversation_id, r.status, r.provider, r.model, r.input_tokens::int, r.answer_sha256
           from public.prompt_log l join public.prompt_result r on r.prompt_id = l.id where l.id = $1`,
        [meta.promptId],
      );
      assert.deepEqual(row, {
        decision: "allowed", domain_id: "ENG", conversation_id: row.conversation_id, status: "ok", provider: family,
        model: models[family], input_tokens: 900, answer_sha256: sha256(answer.text),
      });
      const [usage] = await usageOf(asker.id);
      assert.equal(usage.kind, "main");
      assert.equal(usage.input_tokens, 900);
      assert.equal(usage.cached_tokens, 300);
      if (family === "anthropic") {
        // Sonnet: 3 US$ input, 0.3 cached, 15 output per million tokens.
        assert.ok(Math.abs(usage.est_cost - (600 * 3 + 300 * 0.3 + 12 * 15) / 1e6) < 1e-9);
      }
    });
  }

  test("history, documents and pictures reach the provider; my_usage_today counts the answer", async () => {
    const asker = await person();
    const first = await ask(server, asker.token, question("What is a deviation?", { conversationId: "conv-history" }));
    assert.equal(first.end.status, "ok");
    const second = await ask(server, asker.token, question("And a CAPA?", {
      conversationId: "conv-history",
      history: [{ role: "user", text: "What is a deviation?" }, { role: "assistant", text: first.text, sha256: first.end.answerSha256 }],
      documents: [{ uploadId: "up-1", name: "SOP-QA-001.pdf", text: "Deviation handling procedure text." }],
      images: [{ uploadId: "up-2", mediaType: "image/png", base64: "iVBORw0KGgo=" }],
    }));
    assert.equal(second.end.status, "ok");
    const body = JSON.stringify(providers.doubles.anthropic.requests[1].body);
    assert.match(body, /What is a deviation\?/);
    assert.match(body, /SOP-QA-001\.pdf/);
    assert.match(body, /iVBORw0KGgo=/);

    const usage = await fetch(`${server.url}/rest/v1/rpc/my_usage_today`, {
      method: "POST",
      headers: { apikey: server.platform.publishableKey, authorization: `Bearer ${asker.token}`, "content-type": "application/json" },
      body: JSON.stringify({ p_domain_id: null }),
    }).then((r) => r.json());
    const used = first.end.inputTokens + first.end.outputTokens + second.end.inputTokens + second.end.outputTokens;
    assert.deepEqual(usage, { tokens_used: used, daily_limit: 150_000, tokens_left: 150_000 - used });
  });
});

describe("answer policy", () => {
  test("the rules refuse code and approvals of records without asking a model", async () => {
    const asker = await person({ domainId: "ENG" });
    const cases = [
      { prompt: "Generate Python code for a dashboard of pump data", mode: undefined, message: /^This is outside the Engineering, Maintenance & Projects domain, so I can’t help with it here\. Software code/ },
      { prompt: "Approve the batch record BMR-2291 for release", mode: undefined, message: /Approvals, signatures and releases of records/ },
      { prompt: "Write a mail.\nTo: IT\nWrite a VBA macro for our stock sheet", mode: "mail", message: /^I can’t draft this mail\./ },
    ];
    for (const { prompt, mode, message } of cases) {
      const answer = await ask(server, asker.token, question(prompt, mode ? { mode } : {}));
      const [refusal] = answer.of("refusal");
      assert.equal(refusal.decision, "blocked", prompt);
      assert.equal(refusal.stage, "rules", prompt);
      assert.match(refusal.message, message);
      assert.ok(refusal.examples.length >= 1 && refusal.examples.length <= 4);
      assert.equal(answer.end.status, "filtered");
      assert.equal(answer.end.model, "none");
    }
    assert.equal(providers.doubles.anthropic.requests.length, 0, "no provider was asked");
    const [usage] = await usageOf(asker.id);
    assert.deepEqual([usage.requests, usage.blocked, usage.provider], [3, 3, null]);
    const rows = await server.query("select decision, decision_stage from public.prompt_log where user_id = $1", [asker.id]);
    assert.deepEqual(rows.map((r) => `${r.decision}/${r.decision_stage}`), ["blocked/rules", "blocked/rules", "blocked/rules"]);
  });

  test("the classifier refuses with a suggested department, asks back once, then asks for the task", async () => {
    await setRoute(server, providerIds.anthropic, "claude-sonnet-5-5", {
      classifierProviderId: providerIds.openai, classifierModel: "gpt-test-classifier",
    });
    const asker = await person();
    const classifier = providers.doubles.openai;

    classifier.script({ chunks: ['{"decision":"blocked","suggestedDomain":"HR","question":null}'], inputTokens: 300, outputTokens: 20 });
    const blocked = await ask(server, asker.token, question("How many casual leaves do I get this year?"));
    const [refusal] = blocked.of("refusal");
    assert.deepEqual([refusal.decision, refusal.stage, refusal.suggestedDomain], ["blocked", "classifier", "HR"]);
    assert.match(refusal.message, /^This is outside the QA \/ QC \/ Validation domain, so I can’t help with it here\. Please ask in the HR \(Human Resources\) domain\.$/);

    classifier.script({ chunks: ['{"decision":"clarify","question":"Which document do you mean?"}'] });
    const clarify = await ask(server, asker.token, question("Check it", { conversationId: "conv-clarify" }));
    assert.deepEqual(clarify.of("refusal")[0], { decision: "clarify", stage: "classifier", message: "Which document do you mean?" });

    classifier.script({ chunks: ['{"decision":"clarify","question":"Which one?"}'] });
    const again = await ask(server, asker.token, question("The thing", {
      conversationId: "conv-clarify", history: [{ role: "user", text: "Check it" }],
    }));
    assert.deepEqual(again.of("refusal")[0], {
      decision: "blocked", stage: "classifier",
      message: "I still could not tell what you need. Please describe the task in one sentence: what you want done, and with which document, equipment or topic.",
    });
    assert.equal(providers.doubles.anthropic.requests.length, 0);
    const usage = await usageOf(asker.id);
    const classifierRow = usage.find((u) => u.kind === "classifier");
    assert.equal(classifierRow?.model, "gpt-test-classifier");
    assert.equal(classifierRow?.requests, 3);

    classifier.script({ chunks: ['{"decision":"allowed"}'] });
    const allowed = await ask(server, asker.token, question("Summarise the OOS investigation steps"));
    assert.equal(allowed.end.status, "ok");
    assert.equal(providers.doubles.anthropic.requests.length, 1);
  });
});

describe("routes and provider failures", () => {
  test("no route, an untested key or a user route decide who answers", async () => {
    const asker = await person();
    await server.query("delete from public.ai_routes");
    const none = await ask(server, asker.token, question("What is a deviation?"));
    assert.deepEqual(none.of("error"), [{ code: "NO_ROUTE", message: "AI is not set up for this department yet. Please contact your Administrator." }]);
    assert.equal(none.end.status, "error");
    assert.equal(none.of("meta").length, 0);

    await setRoute(server, providerIds.google, "gemini-test-standard");
    await server.query("update public.ai_providers set status = 'untested' where id = $1", [providerIds.google]);
    const untested = await ask(server, asker.token, question("What is a deviation?"));
    assert.equal(untested.of("error")[0].code, "NO_ROUTE");

    await setRoute(server, providerIds.openai, "gpt-for-this-user", { scope: "user", scopeId: asker.id });
    await setRoute(server, providerIds.anthropic, "claude-haiku-4-5-20251001", { scope: "domain", scopeId: "QQV" });
    const own = await ask(server, asker.token, question("What is a deviation?"));
    assert.equal(own.of("meta")[0].model, "gpt-for-this-user");
    const other = await person();
    const domain = await ask(server, other.token, question("What is a deviation?"));
    assert.equal(domain.of("meta")[0].model, "claude-haiku-4-5-20251001");
  });

  test("each provider failure gives its code; a notification tells the Administrators once", async () => {
    const asker = await person();
    const cases = [
      { step: { failure: "unauthorized" as const }, code: "PROVIDER_KEY" },
      { step: { failure: "rate_limited" as const }, code: "PROVIDER_LIMIT" },
      { step: { failure: "server_error" as const }, code: "PROVIDER_DOWN" },
      { step: { failure: "overloaded" as const }, code: "PROVIDER_DOWN" },
      { step: { chunks: ["Half an ", "answer ", "never ends"], cutAfterChunks: 2 }, code: "PROVIDER_DOWN" },
    ];
    for (const { step, code } of cases) {
      providers.doubles.anthropic.script(step);
      const answer = await ask(server, asker.token, question("What is a deviation?"));
      assert.equal(answer.of("error")[0]?.code, code, JSON.stringify(step));
      assert.equal(answer.end.status, "error");
      const [row] = await server.query("select status, error_code from public.prompt_result where prompt_id = $1", [answer.end.promptId]);
      assert.deepEqual(row, { status: "error", error_code: code });
    }
    const notes = await server.query("select ref_id from public.notifications where type = 'provider_error' order by created_at");
    assert.deepEqual(notes.map((n) => n.ref_id).sort(), ["anthropic:PROVIDER_DOWN", "anthropic:PROVIDER_KEY", "anthropic:PROVIDER_LIMIT"]);
  });

  test("a client that goes away stops the provider call and the answer is recorded as stopped", async () => {
    const asker = await person();
    providers.doubles.anthropic.script({ chunks: Array.from({ length: 40 }, (_, i) => `part ${i} `), chunkDelayMs: 100 });
    const controller = new AbortController();
    const response = await fetch(`${server.url}/functions/v1/ai-chat`, {
      method: "POST",
      headers: {
        origin: "corvane://localhost", apikey: server.platform.publishableKey, authorization: `Bearer ${asker.token}`,
        "content-type": "application/json",
      },
      body: JSON.stringify(question("What is a deviation?")),
      signal: controller.signal,
    });
    const reader = response.body!.getReader();
    let seen = "";
    while (!seen.includes("event: delta")) seen += new TextDecoder().decode((await reader.read()).value);
    controller.abort();
    const [request] = providers.doubles.anthropic.requests;
    assert.equal(await providers.doubles.anthropic.settled(request), "closed_early");
    let status: string | undefined;
    for (let i = 0; i < 50 && !status; i++) {
      await new Promise((r) => setTimeout(r, 100));
      [{ status } = { status: undefined }] = await server.query(
        "select r.status from public.prompt_result r join public.prompt_log l on l.id = r.prompt_id where l.user_id = $1", [asker.id]);
    }
    assert.equal(status, "stopped");
  });
});

describe("limits", () => {
  test("a person's daily limit and files too large for what is left refuse before any provider call", async () => {
    const asker = await person({ dailyTokens: 3_000 });
    const files = await ask(server, asker.token, question("Summarise these files", {
      documents: [{ uploadId: "big", name: "report.txt", text: "x".repeat(20_000) }],
    }));
    const [refusal] = files.of("refusal");
    assert.deepEqual([refusal.stage, refusal.message], ["limit",
      "This question and the files attached to this chat do not fit in today's AI limit. The files go with every question: remove the ones you no longer need, or start a New chat, and ask again."]);
    assert.equal(files.end.tokensLeftToday, 3_000);

    providers.doubles.anthropic.script({ inputTokens: 2_500, outputTokens: 600 });
    assert.equal((await ask(server, asker.token, question("What is a deviation?"))).end.tokensLeftToday, 0);
    const over = await ask(server, asker.token, question("And a CAPA?"));
    assert.equal(over.of("refusal")[0].stage, "limit");
    assert.equal(providers.doubles.anthropic.requests.length, 1);
  });

  test("the domain cap, the company cap and the monthly budget refuse; notify-only lets questions through", async () => {
    const asker = await person();
    providers.doubles.anthropic.respondWith(() => ({ inputTokens: 400_000, outputTokens: 100_000 }));
    await ask(server, asker.token, question("What is a deviation?")); // 0.5 M tokens: 1.2 + 1.5 = 2.7 US$

    const cases = [
      { budget: "('domain', 'QQV', 400000, null, 'USD', 'block')", message: "Your department has used today's AI limit. It resets at midnight (IST)." },
      { budget: "('client', null, 400000, null, 'USD', 'block')", message: "The company has used today's AI limit. It resets at midnight (IST)." },
      { budget: "('client', null, null, 2.5, 'USD', 'block')", message: "Your company's monthly AI budget has been reached. Please contact your Administrator." },
      { budget: "('client', null, null, 237, 'INR', 'block')", message: "Your company's monthly AI budget has been reached. Please contact your Administrator." },
    ];
    const other = await person({ dailyTokens: 10_000_000 });
    for (const { budget, message } of cases) {
      await server.query("delete from public.budgets");
      await server.query(`insert into public.budgets (scope, scope_id, daily_tokens, monthly_cost_limit, currency, action) values ${budget}`);
      const answer = await ask(server, other.token, question("What is a CAPA?"));
      assert.deepEqual(answer.of("refusal")[0], { message, decision: "blocked", stage: "limit" }, budget);
    }

    await server.query("delete from public.budgets");
    await server.query("insert into public.budgets (scope, monthly_cost_limit, currency, action, alert_pcts) values ('client', 2.5, 'USD', 'notify', '{80,100}')");
    for (let i = 0; i < 2; i++) assert.equal((await ask(server, other.token, question("What is a CAPA?"))).end.status, "ok");
    const alerts = await server.query("select type from public.notifications where type like 'budget%' order by type");
    assert.deepEqual(alerts.map((a) => a.type), ["budget_100", "budget_80"], "each threshold notifies once a month");
  });

  test("more than the questions allowed in a minute are refused at the rate stage", async () => {
    const asker = await person();
    await server.query(
      `insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision)
       select $1, 'user', 'QQV', 'Earlier question', 'allowed' from generate_series(1, 20)`, [asker.id]);
    const answer = await ask(server, asker.token, question("What is a deviation?"));
    assert.equal(answer.of("refusal")[0].stage, "rate");
    assert.equal(providers.doubles.anthropic.requests.length, 0);
  });
});

describe("what an answer carries", () => {
  test("a cut-off answer says so and continues; only its own conversation can continue it", async () => {
    const asker = await person();
    providers.doubles.anthropic.script({ chunks: ["Step 1. Isolate. ", "Step 2."], stop: "max_tokens" });
    const cut = await ask(server, asker.token, question("List the LOTO steps", { conversationId: "conv-cut" }));
    assert.deepEqual(cut.of("notice").map((n) => n.kind), ["cut_off"]);
    assert.equal(cut.end.status, "ok");

    const history = [{ role: "user", text: "List the LOTO steps" }, { role: "assistant", text: cut.text, sha256: cut.end.answerSha256 }];
    const elsewhere = await ask(server, asker.token, question("Continue exactly where you stopped.", {
      conversationId: "conv-other", continueFrom: cut.end.promptId, history,
    }));
    assert.equal(elsewhere.status, 400);
    assert.equal(elsewhere.error?.code, "BAD_REQUEST");

    const next = await ask(server, asker.token, question("Continue exactly where you stopped.", {
      conversationId: "conv-cut", continueFrom: cut.end.promptId, history,
    }));
    assert.equal(next.end.status, "ok");
    const system = JSON.stringify(providers.doubles.anthropic.requests.at(-1)!.body);
    assert.match(system, /Continue exactly where it stopped/);
  });

  test("a forged history hash is refused before any provider call", async () => {
    const asker = await person();
    const forged = await ask(server, asker.token, question("And then?", {
      history: [{ role: "user", text: "Q" }, { role: "assistant", text: "An answer I wrote myself", sha256: sha256("An answer I wrote myself") }],
    }));
    assert.deepEqual([forged.status, forged.error?.code], [400, "BAD_REQUEST"]);
    assert.equal(providers.doubles.anthropic.requests.length, 0);
  });

  test("a file request delivers one valid export; a broken one is dropped with a note", async () => {
    const asker = await person();
    const file = { type: "docx", title: "SOP for the RO plant", docx: { sections: [{ heading: "Scope", paragraphs: ["RO plant."] }] } };
    providers.doubles.anthropic.script({ chunks: ["Here is the SOP summary.\n<<<FI", `LE\n${JSON.stringify(file)}\nFILE>>>\n`] });
    const good = await ask(server, asker.token, question("Prepare an SOP as a Word document.", { fileRequest: true }));
    assert.equal(good.text, "Here is the SOP summary.\n");
    assert.deepEqual(good.of("export"), [{ export: file }]);
    assert.equal(good.end.answerSha256, sha256(good.text));

    providers.doubles.anthropic.script({ chunks: ['Summary.\n<<<FILE\n{"type":"docx","title":""}\nFILE>>>\n'] });
    const broken = await ask(server, asker.token, question("Prepare an SOP as a Word document.", { fileRequest: true }));
    assert.equal(broken.of("export").length, 0);
    assert.match(broken.text, /The file could not be prepared/);
  });

  test("code in an answer is left out with a notice; diagrams stay", async () => {
    const asker = await person();
    providers.doubles.anthropic.script({
      chunks: ["Use this flow:\n```mermaid\nflowchart TD\n  A-->B\n```\nand ", "this:\n```python\nprint('x')\n", "```\nDone."],
    });
    const answer = await ask(server, asker.token, question("How is the sampling flow organised?"));
    assert.equal(answer.text, "Use this flow:\n```mermaid\nflowchart TD\n  A-->B\n```\nand this:\nDone.");
    assert.deepEqual(answer.of("notice").map((n) => n.kind), ["code_suppressed"]);
  });
});

describe("bad requests", () => {
  test("malformed or oversized questions are refused before anything else", async () => {
    const asker = await person();
    const cases: Array<[string, unknown]> = [
      ["not JSON", "{"],
      ["no prompt", { conversationId: "c", sessionId: "s" }],
      ["prompt too long", question("x".repeat(20_001))],
      ["bad id", question("Hi", { conversationId: "has space" })],
      ["eleven documents", question("Hi", { documents: Array.from({ length: 11 }, (_, i) => ({ uploadId: `d${i}`, name: "a.txt", text: "" })) })],
      ["image not base64", question("Hi", { images: [{ uploadId: "i", mediaType: "image/png", base64: "***" }] })],
      ["upper-case hash", question("Hi", { history: [{ role: "assistant", text: "A", sha256: "A".repeat(64) }] })],
      ["unknown field", question("Hi", { extra: true })],
      ["mode chat spelled out", question("Hi", { mode: "chat" })],
      ["body over the limit", question("Hi", { documents: [{ uploadId: "d", name: "a.txt", text: "x".repeat(6_300_000) }] })],
    ];
    for (const [what, body] of cases) {
      const answer = await ask(server, asker.token, body);
      assert.equal(answer.error?.code, "BAD_REQUEST", what);
    }
    assert.equal(providers.doubles.anthropic.requests.length, 0);
    const [count] = await server.query("select count(*)::int as n from public.prompt_log where user_id = $1", [asker.id]);
    assert.equal(count.n, 0);
  });

  test("a user cannot choose another domain; an expired session is refused", async () => {
    const asker = await person();
    const other = await ask(server, asker.token, question("Hi", { domainId: "HR" }));
    assert.deepEqual([other.status, other.error?.code], [403, "FORBIDDEN"]);
    const anonymous = await ask(server, "not-a-token", question("Hi"));
    assert.deepEqual([anonymous.status, anonymous.error?.code], [401, "BAD_SIGNATURE"]);

    const admin = await person({ role: "admin", domainId: null });
    const none = await ask(server, admin.token, question("Hi"));
    assert.equal(none.error?.code, "FORBIDDEN");
    const chosen = await ask(server, admin.token, question("What is a deviation?", { domainId: "HR" }));
    assert.equal(chosen.end.status, "ok");
  });
});
