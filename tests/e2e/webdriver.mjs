// A small W3C WebDriver client for WebKitWebDriver, and the processes the
// journeys need: a virtual display and the driver that starts the app.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts Xvfb on a free display number; resolves with { display, stop }. */
export async function startDisplay() {
  for (let n = 90; n < 140; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    for (let i = 0; i < 50; i++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`)) {
        return { display: `:${n}`, stop: () => xvfb.kill('SIGTERM') };
      }
      if (xvfb.exitCode !== null) break;
      await sleep(100);
    }
    xvfb.kill('SIGKILL');
  }
  throw new Error('could not start Xvfb');
}

/**
 * A fresh user for one journey: its own home (data directory) and
 * configuration folder, with the desktop's dark or light preference.
 */
export function makeUser(appearance = 'light', home) {
  const root = home ?? mkdtempSync(join(tmpdir(), 'corvane-e2e-'));
  const config = join(root, '.config');
  mkdirSync(join(config, 'gtk-3.0'), { recursive: true });
  writeFileSync(
    join(config, 'gtk-3.0', 'settings.ini'),
    `[Settings]\ngtk-application-prefer-dark-theme=${appearance === 'dark' ? 1 : 0}\n`,
  );
  return { home: root, config };
}

/** The key of a W3C element reference. */
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** Key values of the WebDriver keyboard (W3C WebDriver, "Keyboard actions"). */
export const KEY = Object.freeze({
  tab: '\uE004',
  enter: '\uE007',
  shift: '\uE008',
  escape: '\uE00C',
  space: ' ',
  end: '\uE010',
  home: '\uE011',
  left: '\uE012',
  up: '\uE013',
  right: '\uE014',
  down: '\uE015',
});

function elementId(element) {
  const id = typeof element === 'string' ? element : element?.[ELEMENT];
  if (!id) throw new Error(`not an element reference: ${JSON.stringify(element)}`);
  return id;
}

export class Driver {
  constructor(port, proc, log) {
    this.base = `http://127.0.0.1:${port}`;
    this.proc = proc;
    this.log = log;
    this.session = null;
  }

  /** Starts WebKitWebDriver with the environment the app should see. */
  static async start(env) {
    const port = await freePort();
    const log = [];
    const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    proc.stdout.on('data', (d) => log.push(String(d)));
    proc.stderr.on('data', (d) => log.push(String(d)));
    const driver = new Driver(port, proc, log);
    for (let i = 0; i < 100; i++) {
      try {
        const status = await fetch(`${driver.base}/status`);
        if (status.ok) return driver;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    proc.kill('SIGKILL');
    throw new Error(`WebKitWebDriver did not start:\n${log.join('')}`);
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      signal: AbortSignal.timeout(90000),
      method,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json();
    if (!response.ok) {
      throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}\n${this.log.join('').slice(-4000)}`);
    }
    return answer.value;
  }

  async open(binary, args = ['--automation']) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
    return value;
  }

  sessionPath(path) {
    return `/session/${this.session}${path}`;
  }

  title() {
    return this.request('GET', this.sessionPath('/title'));
  }

  execute(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/sync'), { script, args });
  }

  executeAsync(script, args = []) {
    return this.request('POST', this.sessionPath('/execute/async'), { script, args });
  }

  async screenshot() {
    return Buffer.from(await this.request('GET', this.sessionPath('/screenshot')), 'base64');
  }

  // Elements. An element is the W3C reference object ({ [ELEMENT]: id }), so it
  // can be passed to `execute` as an argument and arrives there as the node.

  /** The first element matching the CSS selector (below `within` when given); fails when there is none. */
  findElement(selector, within) {
    const path = within ? `/element/${elementId(within)}/element` : '/element';
    return this.request('POST', this.sessionPath(path), { using: 'css selector', value: selector });
  }

  /** Every element matching the CSS selector (below `within` when given). */
  findElements(selector, within) {
    const path = within ? `/element/${elementId(within)}/elements` : '/elements';
    return this.request('POST', this.sessionPath(path), { using: 'css selector', value: selector });
  }

  /** The element that has the focus (the body when nothing has). */
  activeElement() {
    return this.request('GET', this.sessionPath('/element/active'));
  }

  /** The role the browser's accessibility tree gives the element (`button`, `textbox`, …). */
  computedRole(element) {
    return this.request('GET', this.sessionPath(`/element/${elementId(element)}/computedrole`));
  }

  /** The accessible name the browser computes for the element. */
  computedLabel(element) {
    return this.request('GET', this.sessionPath(`/element/${elementId(element)}/computedlabel`));
  }

  /** Types `text` into the element as key presses (the element takes the focus first). */
  sendKeys(element, text) {
    return this.request('POST', this.sessionPath(`/element/${elementId(element)}/value`), { text });
  }

  /**
   * Presses keys through the Actions API: each chord (an array of key values,
   * for example [KEY.shift, KEY.tab]) goes down in order and comes up in reverse.
   */
  async pressKeys(...chords) {
    const actions = [];
    for (const chord of chords) {
      const keys = Array.isArray(chord) ? chord : [chord];
      for (const value of keys) actions.push({ type: 'keyDown', value });
      for (const value of [...keys].reverse()) actions.push({ type: 'keyUp', value });
    }
    await this.request('POST', this.sessionPath('/actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /** Releases every key and button the session holds down. */
  releaseActions() {
    return this.request('DELETE', this.sessionPath('/actions'));
  }

  /** Polls fn until it returns a truthy value or the time runs out. */
  async waitFor(what, fn, timeoutMs = 20000) {
    const until = Date.now() + timeoutMs;
    let last;
    while (Date.now() < until) {
      try {
        last = await fn();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
  }

  async close() {
    if (this.session) {
      await this.request('DELETE', this.sessionPath('')).catch(() => {});
      this.session = null;
    }
  }

  async stop() {
    await this.close();
    this.proc.kill('SIGTERM');
    await sleep(200);
    if (this.proc.exitCode === null) this.proc.kill('SIGKILL');
  }
}
