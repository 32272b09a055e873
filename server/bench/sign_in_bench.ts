// Sign-in latency through the platform stand-in: 200 sequential and 20
// concurrent sign-ins (device-login, which checks the PC's signature, takes a
// nonce, asks the auth service for the password and binds the session), beside
// the auth service's password grant alone and a function that only answers 200
// through the same gateway. The ratios show what our own work costs on top of
// the platform's round trip and its password check.
//
//   scripts/with_test_postgres.sh node --import tsx server/bench/sign_in_bench.ts
//
// Prints median and 95th percentile in milliseconds. Nothing here asserts.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { bundleFolder, createPerson, registeredPc, signInRequest, startCompanyServer } from "../tests/support/company_server.ts";

const SEQUENTIAL = 200;
const CONCURRENT = 20;

function percentile(sorted: number[], p: number) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(label: string, samples: number[]) {
  const sorted = [...samples].sort((a, b) => a - b);
  return { label, median: percentile(sorted, 50), p95: percentile(sorted, 95) };
}

async function timed(call: () => Promise<Response>) {
  const start = performance.now();
  const response = await call();
  await response.arrayBuffer();
  if (!response.ok) throw new Error(`a call answered ${response.status}`);
  return performance.now() - start;
}

// A functions folder holding the bundle's functions and one that only answers.
function functionsWithEcho(): string {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bench-functions-"));
  fs.cpSync(path.join(bundleFolder(), "functions"), folder, { recursive: true });
  fs.mkdirSync(path.join(folder, "answer-only"));
  fs.writeFileSync(path.join(folder, "answer-only", "index.js"), 'Deno.serve(() => new Response("{}", { status: 200 }));\n');
  return folder;
}

async function main() {
  process.env.CORVANE_BENCH_FUNCTIONS = functionsWithEcho();
  const server = await startCompanyServer({ functionsDir: process.env.CORVANE_BENCH_FUNCTIONS });
  try {
    const pc = await registeredPc(server);
    const people = await Promise.all(Array.from({ length: CONCURRENT }, () => createPerson(server)));
    const signIn = (i: number) => () =>
      fetch(`${server.url}/functions/v1/device-login`, {
        method: "POST",
        headers: { apikey: server.platform.publishableKey, "content-type": "application/json" },
        body: JSON.stringify(signInRequest(pc, people[i % people.length].username, people[i % people.length].password)),
      });
    // The auth service's password grant alone: the part of a sign-in that is
    // the platform's (bcrypt), not ours.
    const passwordGrant = (i: number) => () =>
      fetch(`${server.url}/auth/v1/token?grant_type=password`, {
        method: "POST",
        headers: { apikey: server.platform.publishableKey, "content-type": "application/json" },
        body: JSON.stringify({
          email: `${people[i % people.length].username}@users.invalid`,
          password: people[i % people.length].password,
        }),
      });
    const answerOnly = () => () =>
      fetch(`${server.url}/functions/v1/answer-only`, { method: "POST", headers: { apikey: server.platform.publishableKey } });

    // Warm both processes up.
    await timed(signIn(0));
    await timed(answerOnly());

    const rows = [];
    for (const [label, make] of [["device-login", signIn], ["password grant", passwordGrant], ["answer-only", answerOnly]] as const) {
      const sequential: number[] = [];
      for (let i = 0; i < SEQUENTIAL; i += 1) sequential.push(await timed(make(i)));
      rows.push(summary(`${label}, ${SEQUENTIAL} sequential`, sequential));
      const concurrent = await Promise.all(Array.from({ length: CONCURRENT }, (_, i) => timed(make(i))));
      rows.push(summary(`${label}, ${CONCURRENT} concurrent`, concurrent));
    }
    console.log("calls".padEnd(36), "median ms".padStart(10), "p95 ms".padStart(10));
    for (const row of rows) {
      console.log(row.label.padEnd(36), row.median.toFixed(1).padStart(10), row.p95.toFixed(1).padStart(10));
    }
    for (const kind of ["sequential", "concurrent"]) {
      const row = (name: string) => rows.find((r) => r.label.startsWith(name) && r.label.endsWith(kind))!;
      const ours = row("device-login");
      console.log(`ratio device-login / answer-only (${kind}, median): ${(ours.median / row("answer-only").median).toFixed(1)}`);
      console.log(`ratio device-login / password grant (${kind}, median): ${(ours.median / row("password grant").median).toFixed(1)}`);
    }
  } finally {
    await server.close();
    fs.rmSync(process.env.CORVANE_BENCH_FUNCTIONS!, { recursive: true, force: true });
  }
}

await main();
