// Start-up time and memory of Corvane against a bare web view: the same
// toolkit and web engine showing a blank page in a window of the app's
// default size (host/app/bench/bare_webview.cpp).
//
//   scripts/bench_startup.sh [--runs N]
//
// or by hand, after the release build (scripts/start.sh's build/release) and
// the test build (build/test, for the sign-in part driven through WebDriver):
//
//   scripts/with_test_postgres.sh bash -c 'source scripts/lib.sh; make_test_certificate; \
//     node --import tsx tests/e2e/bench/startup_bench.mjs \
//       --app build/release/app/corvane --bare build/release/app/corvane-bare-webview \
//       --driver-app build/test/app/corvane'
//
// 1. Start-up: each program is started N times (default 5, alternating) with a
//    fresh home, CORVANE_REPORT_FIRST_FRAME=1 and a monotonic time taken just
//    before exec; the program prints the monotonic time at which its first
//    screen was painted (the app: its first screen after the splash, here the
//    first start; the bare view: its blank page). Medians and the ratio are
//    printed, with the same figure counted from the process's start time in
//    /proc as a cross-check.
// 2. Memory: RSS and PSS (/proc/PID/smaps_rollup) summed over the program and
//    every process it started (web and network processes, their sandbox),
//    when idle: the bare view; the app on its first start; and, with a
//    company server (needs CORVANE_TEST_POSTGRES and the test certificate),
//    the test build on the sign-in screen and signed in on Home. Each as a
//    ratio to the bare view measured in the same run.
//
// Nothing here asserts; it prints what it measured.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, realpathSync, rmSync } from 'node:fs';
import { resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { appEnvironment, makeUser } from '../harness.mjs';
import { startDisplay } from '../webdriver.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const runs = Number(option('--runs', '5'));
const settleMs = Number(option('--settle-ms', '4000'));
const app = resolve(option('--app', 'build/release/app/corvane'));
const bare = resolve(option('--bare', 'build/release/app/corvane-bare-webview'));
const driverApp = resolve(option('--driver-app', 'build/test/app/corvane'));
const withServer = !process.argv.includes('--no-server');

if (!Number.isInteger(runs) || runs < 1) throw new Error('--runs takes a whole number of at least 1');
for (const [what, path] of [['--app', app], ['--bare', bare]]) {
  if (!existsSync(path)) throw new Error(`${what}: ${path} does not exist; build it first (see the top of this file)`);
}

// --- processes and their memory -------------------------------------------------

/** pid → parent pid, for every process now. */
function parents() {
  const map = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      map.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  return map;
}

/** `root` and every process descended from it. */
export function processTree(root) {
  const byParent = new Map();
  for (const [pid, ppid] of parents()) {
    if (!byParent.has(ppid)) byParent.set(ppid, []);
    byParent.get(ppid).push(pid);
  }
  const tree = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(byParent.get(pid) ?? []));
  }
  return tree;
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** The process's Rss and Pss in KiB, from smaps_rollup; null when it is gone or unreadable. */
function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN);
    const rss = field('Rss');
    const pss = field('Pss');
    return Number.isFinite(rss) && Number.isFinite(pss) ? { rss, pss } : null;
  } catch {
    return null;
  }
}

/** The memory of a process tree: totals in MiB and each process. */
function treeMemory(root) {
  const processes = [];
  for (const pid of processTree(root)) {
    const memory = rollup(pid);
    if (memory) processes.push({ pid, name: processName(pid), ...memory });
  }
  const mib = (kib) => kib / 1024;
  return {
    rss: mib(processes.reduce((sum, p) => sum + p.rss, 0)),
    pss: mib(processes.reduce((sum, p) => sum + p.pss, 0)),
    processes: processes.map((p) => `${p.name} ${mib(p.rss).toFixed(0)}/${mib(p.pss).toFixed(0)}`).join(', '),
  };
}

/** Ends a process tree: every process of it, by id. */
async function endTree(root) {
  const tree = processTree(root).reverse();
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 50 && tree.some((pid) => existsSync(`/proc/${pid}`)); i++) await sleep(100);
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone
    }
  }
}

// --- one start -------------------------------------------------------------------

const FIRST_FRAME = /^first-frame screen=(\S+) monotonic_ns=(\d+)(?: since_start_ms=([\d.]+))?$/m;

/**
 * Starts `binary` with a fresh home, waits for its first-frame line and
 * answers the times; with `measure`, also its memory after `settleMs` idle.
 */
async function startOnce(context, binary, { measure }) {
  const user = makeUser('light');
  const env = { ...appEnvironment(context, user), CORVANE_REPORT_FIRST_FRAME: '1' };
  const started = process.hrtime.bigint();
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stderr.on('data', (d) => (errors += String(d)));
  try {
    const line = await new Promise((resolveLine, reject) => {
      const timer = setTimeout(() => reject(new Error(`${binary} painted no first frame within 60 s:\n${errors.slice(-2000)}`)), 60000);
      child.stdout.on('data', (d) => {
        output += String(d);
        const match = FIRST_FRAME.exec(output);
        if (match) {
          clearTimeout(timer);
          resolveLine(match);
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`${binary} exited (${code}) before its first frame:\n${errors.slice(-2000)}`));
      });
    });
    const ms = Number(BigInt(line[2]) - started) / 1e6;
    const sinceStart = line[3] === undefined ? null : Number(line[3]);
    let memory = null;
    if (measure) {
      await sleep(settleMs);
      memory = treeMemory(child.pid);
    }
    return { screen: line[1], ms, sinceStart, memory };
  } finally {
    child.removeAllListeners('exit');
    await endTree(child.pid);
    rmSync(user.home, { recursive: true, force: true });
  }
}

// --- figures -----------------------------------------------------------------------

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const pad = (text, width) => String(text).padEnd(width);
const num = (value, digits = 0) => (value === null || value === undefined || Number.isNaN(value) ? '–' : value.toFixed(digits));

function printTable(title, header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)) + 2);
  console.log(`\n${title}`);
  console.log(header.map((h, i) => pad(h, widths[i])).join(''));
  for (const row of rows) console.log(row.map((cell, i) => pad(cell, widths[i])).join(''));
}

// --- the sign-in part, through WebDriver --------------------------------------------

/** The app process the driver started: the driver's descendant running `binary`. */
function appUnderDriver(driver, binary) {
  const want = realpathSync(binary);
  return processTree(driver.proc.pid).find((pid) => {
    try {
      return realpathSync(`/proc/${pid}/exe`) === want;
    } catch {
      return false;
    }
  });
}

async function signInMemory(context) {
  const { withCompanyServer, connectionCode } = await import('../company_server.mjs');
  const { createPerson } = await import('../../../server/tests/support/company_server.ts');
  const { fill, launchTrusting, press, waitForLoadedParts, waitForScreen } = await import('../signin_support.mjs');
  const rows = [];
  await withCompanyServer(async (running) => {
    const person = await createPerson(running.server, { username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
    const user = makeUser('light');
    const driver = await launchTrusting({ ...context, app: driverApp }, user, running);
    try {
      await waitForScreen(driver, 'first_start');
      await press(driver, 'Connect this PC with a code');
      await fill(driver, 'PC connection code', await connectionCode(running.server));
      await press(driver, 'Connect this PC');
      await waitForScreen(driver, 'signin');
      const pid = appUnderDriver(driver, driverApp);
      if (!pid) throw new Error(`no process of ${driverApp} under the driver`);
      await sleep(settleMs);
      rows.push({ what: 'Corvane (test build), idle on sign-in', memory: treeMemory(pid) });

      await fill(driver, 'Username', person.username);
      await fill(driver, 'Password', person.password);
      await press(driver, 'Sign in');
      await waitForScreen(driver, 'notice', 30000);
      await press(driver, 'I understand');
      await waitForScreen(driver, 'app');
      await waitForLoadedParts(driver);
      await sleep(settleMs);
      rows.push({ what: 'Corvane (test build), idle signed in (Home)', memory: treeMemory(pid) });
    } finally {
      await driver.stop();
      rmSync(user.home, { recursive: true, force: true });
    }
  });
  return rows;
}

// --- the run -------------------------------------------------------------------------

const display = await startDisplay();
const context = { display: display.display };
try {
  console.log(`bare web view: ${bare}\napp: ${app}\n${runs} starts each, memory after ${settleMs} ms idle`);
  const results = { bare: [], app: [] };
  for (let i = 0; i < runs; i++) {
    for (const [key, binary] of [['bare', bare], ['app', app]]) {
      const result = await startOnce(context, binary, { measure: true });
      results[key].push(result);
      console.log(`  ${key} run ${i + 1}: ${result.ms.toFixed(0)} ms to ${result.screen}, ${result.memory.rss.toFixed(0)} MiB RSS`);
    }
  }

  const summary = (list) => ({
    ms: median(list.map((r) => r.ms)),
    min: Math.min(...list.map((r) => r.ms)),
    max: Math.max(...list.map((r) => r.ms)),
    sinceStart: list.every((r) => r.sinceStart !== null) ? median(list.map((r) => r.sinceStart)) : null,
    rss: median(list.map((r) => r.memory.rss)),
    pss: median(list.map((r) => r.memory.pss)),
    screen: [...new Set(list.map((r) => r.screen))].join('/'),
    processes: list[list.length - 1].memory.processes,
  });
  const bareFigures = summary(results.bare);
  const appFigures = summary(results.app);

  printTable(
    `Start-up: exec to the first painted frame (median of ${runs})`,
    ['program', 'screen', 'median ms', 'min', 'max', 'from /proc start', 'ratio'],
    [
      ['bare web view', bareFigures.screen, num(bareFigures.ms), num(bareFigures.min), num(bareFigures.max), num(bareFigures.sinceStart), '1.00'],
      ['Corvane', appFigures.screen, num(appFigures.ms), num(appFigures.min), num(appFigures.max), num(appFigures.sinceStart), num(appFigures.ms / bareFigures.ms, 2)],
    ],
  );

  const memoryRows = [
    { what: 'bare web view, idle', memory: { rss: bareFigures.rss, pss: bareFigures.pss, processes: bareFigures.processes } },
    { what: `Corvane, idle on ${appFigures.screen}`, memory: { rss: appFigures.rss, pss: appFigures.pss, processes: appFigures.processes } },
  ];
  if (!withServer) {
    console.log('\n(--no-server: the sign-in screen and signed-in figures are left out)');
  } else if (!process.env.CORVANE_TEST_POSTGRES) {
    console.log('\n(no CORVANE_TEST_POSTGRES: run under scripts/with_test_postgres.sh for the sign-in screen and signed-in figures)');
  } else if (!existsSync(driverApp)) {
    console.log(`\n(${driverApp} does not exist: build the test build for the sign-in screen and signed-in figures)`);
  } else {
    memoryRows.push(...(await signInMemory(context)));
  }
  printTable(
    'Memory of all processes, idle (MiB; starts median, sign-in rows one run each)',
    ['state', 'RSS', 'PSS', 'RSS ratio', 'PSS ratio'],
    memoryRows.map(({ what, memory }) => [
      what,
      num(memory.rss),
      num(memory.pss),
      num(memory.rss / bareFigures.rss, 2),
      num(memory.pss / bareFigures.pss, 2),
    ]),
  );
  console.log('\nProcesses (name RSS/PSS MiB):');
  for (const { what, memory } of memoryRows) console.log(`  ${what}: ${memory.processes}`);
} finally {
  display.stop();
}
