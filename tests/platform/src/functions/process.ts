// One function's Deno process: started with the bootstrap on a loopback
// port, watched, restarted fresh after a crash, stopped on close. Its output
// is kept (the last part of it) as the function's log.

import { spawn, type ChildProcess } from "node:child_process";
import net from "node:net";
import { fileURLToPath, pathToFileURL } from "node:url";

const BOOTSTRAP = fileURLToPath(new URL("./bootstrap.js", import.meta.url));
const MAX_LOG_CHARS = 256 * 1024;
const READY_POLL_MS = 50;
const STOP_GRACE_MS = 3000;

export interface DenoSettings {
  denoPath: string;
  /** A folder without any package.json or deno.json above it. */
  workDir: string;
  env: NodeJS.ProcessEnv;
  startTimeoutMs: number;
}

async function freePort(): Promise<number> {
  const server = net.createServer();
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve());
  });
  const { port } = server.address() as net.AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return port;
}

function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

interface Running {
  child: ChildProcess;
  port: number;
  exited: boolean;
  ready: Promise<void>;
}

export class FunctionProcess {
  private running: Running | null = null;
  private starting: Promise<Running> | null = null;
  private log = "";
  private closed = false;

  constructor(
    readonly slug: string,
    private readonly entryFile: string,
    private readonly settings: DenoSettings,
  ) {}

  get logs(): string {
    return this.log;
  }

  private append(text: string): void {
    this.log += text;
    if (this.log.length > MAX_LOG_CHARS) this.log = this.log.slice(this.log.length - MAX_LOG_CHARS);
  }

  /** The port of a live process, starting a fresh one when there is none. */
  async port(): Promise<number> {
    let running = this.running;
    if (!running || running.exited) {
      // Calls that arrive together share one fresh process.
      this.starting ??= this.spawn()
        .then((started) => (this.running = started))
        .finally(() => (this.starting = null));
      running = await this.starting;
    }
    await running.ready;
    return running.port;
  }

  /** Whether the process that served `port` has ended since. */
  isGone(port: number): boolean {
    return !this.running || this.running.port !== port || this.running.exited;
  }

  /** Ends a process that no longer answers, so that the next call starts a fresh one. */
  discard(port: number): void {
    if (this.running && this.running.port === port) {
      this.append(`[platform] the process on port ${port} stopped answering; it is ended\n`);
      this.running.child.kill("SIGKILL");
      this.running.exited = true;
    }
  }

  private async spawn(): Promise<Running> {
    const port = await freePort();
    if (this.closed) throw new Error("the platform is closed");
    const child = spawn(
      this.settings.denoPath,
      [
        "run", "--no-config", "--node-modules-dir=none", "--no-prompt",
        "--allow-net", "--allow-env", "--allow-read", "--allow-sys",
        BOOTSTRAP, String(port), pathToFileURL(this.entryFile).href,
      ],
      { cwd: this.settings.workDir, env: this.settings.env, stdio: ["ignore", "pipe", "pipe"] },
    );
    const running: Running = { child, port, exited: false, ready: Promise.resolve() };
    child.stdout!.setEncoding("utf8").on("data", (text: string) => this.append(text));
    child.stderr!.setEncoding("utf8").on("data", (text: string) => this.append(text));
    const exit = new Promise<string>((resolve) => {
      child.once("error", (error) => {
        running.exited = true;
        resolve(`could not be started: ${error.message}`);
      });
      child.once("exit", (code, signal) => {
        running.exited = true;
        resolve(signal ? `ended by ${signal}` : `exited with code ${code}`);
      });
    });
    void exit.then((how) => this.append(`[platform] the process ${how}\n`));
    running.ready = this.whenListening(running, exit);
    running.ready.catch(() => undefined);
    return running;
  }

  private async whenListening(running: Running, exit: Promise<string>): Promise<void> {
    const deadline = Date.now() + this.settings.startTimeoutMs;
    let stopped: string | null = null;
    void exit.then((how) => (stopped = how));
    while (Date.now() < deadline) {
      if (stopped !== null) throw new Error(`the function ${this.slug} ${stopped} before it listened`);
      if (await accepts(running.port)) return;
      await new Promise((resolve) => setTimeout(resolve, READY_POLL_MS));
    }
    running.child.kill("SIGKILL");
    throw new Error(`the function ${this.slug} did not listen within ${this.settings.startTimeoutMs} ms`);
  }

  async stop(): Promise<void> {
    this.closed = true;
    await this.starting?.catch(() => undefined);
    const running = this.running;
    this.running = null;
    if (!running || running.exited) return;
    const gone = new Promise<void>((resolve) => running.child.once("exit", () => resolve()));
    running.child.kill("SIGTERM");
    const timer = setTimeout(() => running.child.kill("SIGKILL"), STOP_GRACE_MS);
    await gone;
    clearTimeout(timer);
  }
}
