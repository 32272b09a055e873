// What the adapter tests share: the provider doubles on loopback (HTTPS with
// this run's test certificate when scripts/lib.sh made one) and a Deno
// process running the adapters (driver.ts) the way a function runs them.

import { spawn, type ChildProcess } from "node:child_process";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

import type { AnswerEvent, AnswerRequest } from "../../shared/providers/types.ts";

export const ROOT = fileURLToPath(new URL("../../../", import.meta.url));
export const DENO = process.env.CORVANE_DENO || path.join(ROOT, "node_modules/.bin/deno");
const DRIVER = fileURLToPath(new URL("./driver.ts", import.meta.url));
const PASSED_ENV = ["PATH", "HOME", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "http_proxy", "https_proxy", "no_proxy",
  "NPM_CONFIG_REGISTRY", "npm_config_registry", "SSL_CERT_FILE"];

export function denoEnvironment(extra: Record<string, string>): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const name of PASSED_ENV) if (process.env[name] !== undefined) env[name] = process.env[name];
  // The function processes trust the test authority the way the hosted platform trusts public ones.
  if (process.env.CORVANE_TEST_TLS_CA) env.DENO_CERT = process.env.CORVANE_TEST_TLS_CA;
  return {
    ...env,
    DENO_DIR: process.env.CORVANE_DENO_DIR || path.join(os.homedir(), ".cache", "corvane-deno"),
    DENO_NO_PACKAGE_JSON: "1",
    DENO_NO_UPDATE_CHECK: "1",
    NO_COLOR: "1",
    ...extra,
  };
}

export interface ErrorFacts {
  name: string;
  code: string | null;
  message: string;
  status: number | null;
  retryAfterSeconds: number | null;
}

export interface Outcome {
  events: AnswerEvent[];
  result?: unknown;
  error?: ErrorFacts;
}

export type DriverRequest = Omit<AnswerRequest, "signal">;

export interface CallOptions {
  abortAfterDeltas?: number;
  abortBefore?: boolean;
  /** Called with each streamed event as it arrives. */
  onEvent?: (event: AnswerEvent) => void;
}

/** A Deno process running the adapters with the given environment. */
export class AdapterDriver {
  private readonly child: ChildProcess;
  private nextId = 1;
  private readonly waiting = new Map<number, { outcome: Outcome; options: CallOptions; resolve: (o: Outcome) => void }>();
  private stderr = "";
  private exited: Promise<void>;

  constructor(env: Record<string, string>) {
    this.child = spawn(
      DENO,
      ["run", "--no-config", "--node-modules-dir=none", "--no-prompt", "--allow-net", "--allow-env", "--allow-read", "--allow-sys", DRIVER],
      { env: denoEnvironment(env), stdio: ["pipe", "pipe", "pipe"] },
    );
    this.child.stderr!.setEncoding("utf8").on("data", (text: string) => (this.stderr = (this.stderr + text).slice(-20_000)));
    readline.createInterface({ input: this.child.stdout! }).on("line", (line) => this.receive(line));
    this.exited = new Promise((resolve) => this.child.once("exit", () => {
      for (const [, call] of this.waiting) call.resolve({ ...call.outcome, error: { name: "DriverExited", code: null, message: this.stderr, status: null, retryAfterSeconds: null } });
      this.waiting.clear();
      resolve();
    }));
  }

  private receive(line: string): void {
    let message: { id: number; event?: AnswerEvent; done?: boolean; result?: unknown; error?: ErrorFacts };
    try {
      message = JSON.parse(line);
    } catch {
      this.stderr += `${line}\n`; // something the SDK printed
      return;
    }
    const call = this.waiting.get(message.id);
    if (!call) return;
    if (message.event) {
      call.outcome.events.push(message.event);
      call.options.onEvent?.(message.event);
      return;
    }
    if ("result" in message) call.outcome.result = message.result;
    if (message.error) call.outcome.error = message.error;
    this.waiting.delete(message.id);
    call.resolve(call.outcome);
  }

  private call(op: string, request: DriverRequest, options: CallOptions = {}): Promise<Outcome> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, { outcome: { events: [] }, options, resolve });
      this.child.stdin!.write(`${JSON.stringify({ id, op, request, abortAfterDeltas: options.abortAfterDeltas, abortBefore: options.abortBefore })}\n`);
    });
  }

  stream(request: DriverRequest, options?: CallOptions) {
    return this.call("stream", request, options);
  }

  complete(request: DriverRequest, options?: CallOptions) {
    return this.call("complete", request, options);
  }

  check(request: DriverRequest, options?: CallOptions) {
    return this.call("check", request, options);
  }

  async close(): Promise<void> {
    this.child.stdin!.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5_000);
    await this.exited;
    clearTimeout(timer);
  }
}
