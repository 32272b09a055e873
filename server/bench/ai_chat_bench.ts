// What ai-chat adds to an answer, measured against the same provider double:
// time to the first text and to the end, through ai-chat (token check, session
// and limits in the database, rules, records) and from the double directly,
// over 20 answers each; then 50 answers streamed at once by one function
// process, with its memory before and after.
//
//   scripts/with_test_postgres.sh bash -c 'source scripts/lib.sh; make_test_certificate; node --import tsx server/bench/ai_chat_bench.ts'
//
// Prints medians and 95th percentiles in milliseconds. Nothing here asserts.

import { execFileSync } from "node:child_process";

import { startProviderDoubles, tlsFromEnvironment } from "../../tests/doubles/providers/index.ts";
import { addProvider, question, setRoute } from "../tests/support/ai_chat.ts";
import { createPerson, registeredPc, signIn, startCompanyServer, type CompanyServer } from "../tests/support/company_server.ts";

const ROUNDS = 20;
const CONCURRENT = 50;
const CHUNKS = Array.from({ length: 40 }, (_, i) => `Sentence ${i + 1} of the answer, about the deviation. `);
const CHUNK_DELAY_MS = 10;

function percentile(sorted: number[], p: number) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}
const summary = (samples: number[]) => {
  const sorted = [...samples].sort((a, b) => a - b);
  return `median ${percentile(sorted, 50).toFixed(1)}, p95 ${percentile(sorted, 95).toFixed(1)}`;
};

/** Reads a streamed answer; answers the times to its first text and to its end. */
async function timedStream(call: () => Promise<Response>, firstText: string): Promise<{ first: number; total: number }> {
  const start = performance.now();
  const response = await call();
  if (!response.ok || !response.body) throw new Error(`a call answered ${response.status}`);
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let seen = "";
  let first = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    seen += decoder.decode(value, { stream: true });
    if (!first && seen.includes(firstText)) first = performance.now() - start;
  }
  if (!first) throw new Error("the answer carried no text");
  return { first, total: performance.now() - start };
}

async function person(server: CompanyServer) {
  const pc = await registeredPc(server);
  const created = await createPerson(server, { domainId: "QQV" });
  return (await signIn(server, pc, created)).session.access_token as string;
}

function denoMemoryKb(): number {
  try {
    const out = execFileSync("ps", ["-C", "deno", "-o", "rss="], { encoding: "utf8" });
    return Math.max(0, ...out.split("\n").map((l) => Number(l.trim()) || 0));
  } catch {
    return 0;
  }
}

const providers = await startProviderDoubles({ tls: tlsFromEnvironment() });
const functionEnv: Record<string, string> = { CORVANE_PROVIDER_BASE_URLS: providers.baseUrls };
if (process.env.CORVANE_TEST_TLS_CA) functionEnv.DENO_CERT = process.env.CORVANE_TEST_TLS_CA;
const server = await startCompanyServer({ functionEnv });
try {
  const anthropic = providers.doubles.anthropic;
  await setRoute(server, await addProvider(server, "anthropic", anthropic.key), "claude-sonnet-5-5");
  anthropic.respondWith(() => ({ chunks: CHUNKS, chunkDelayMs: CHUNK_DELAY_MS }));

  const direct = () =>
    fetch(`${anthropic.url}/v1/messages`, {
      method: "POST",
      headers: { "x-api-key": anthropic.key, "anthropic-version": "2023-06-01", "content-type": "application/json" },
      body: JSON.stringify({
        model: "claude-sonnet-5-5", max_tokens: 1024, stream: true,
        messages: [{ role: "user", content: "How is a deviation handled?" }],
      }),
    });
  const tokens = await Promise.all(Array.from({ length: CONCURRENT }, () => person(server)));
  const throughChat = (token: string) => () =>
    fetch(`${server.url}/functions/v1/ai-chat`, {
      method: "POST",
      headers: {
        origin: "corvane://localhost", apikey: server.platform.publishableKey, authorization: `Bearer ${token}`,
        "content-type": "application/json", accept: "text/event-stream",
      },
      body: JSON.stringify(question("How is a deviation handled?")),
    });

  // Warm both paths (Deno starts the function and loads its modules once).
  await timedStream(direct, "Sentence 1");
  await timedStream(throughChat(tokens[0]), "Sentence 1");

  const directRuns = [];
  const chatRuns = [];
  for (let i = 0; i < ROUNDS; i++) {
    directRuns.push(await timedStream(direct, "Sentence 1"));
    chatRuns.push(await timedStream(throughChat(tokens[1 + (i % 10)]), "Sentence 1"));
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`answers of ${CHUNKS.length} chunks ${CHUNK_DELAY_MS} ms apart, ${ROUNDS} rounds`);
  console.log(`  provider double directly: first text ${summary(directRuns.map((r) => r.first))}; whole answer ${summary(directRuns.map((r) => r.total))}`);
  console.log(`  through ai-chat:          first text ${summary(chatRuns.map((r) => r.first))}; whole answer ${summary(chatRuns.map((r) => r.total))}`);
  console.log(`  overhead: first text +${(median(chatRuns.map((r) => r.first)) - median(directRuns.map((r) => r.first))).toFixed(1)} ms, ` +
    `whole answer ×${(median(chatRuns.map((r) => r.total)) / median(directRuns.map((r) => r.total))).toFixed(2)}`);

  const before = denoMemoryKb();
  const started = performance.now();
  const all = await Promise.all(tokens.map((token) => timedStream(throughChat(token), "Sentence 1")));
  const wall = performance.now() - started;
  console.log(`${CONCURRENT} answers streamed at once through one function process: all done in ${wall.toFixed(0)} ms`);
  console.log(`  first text ${summary(all.map((r) => r.first))}; whole answer ${summary(all.map((r) => r.total))}`);
  console.log(`  largest Deno process: ${(before / 1024).toFixed(0)} MiB before, ${(denoMemoryKb() / 1024).toFixed(0)} MiB after`);
} finally {
  await server.close();
  await providers.close();
}
