// Every command the interface calls is one the host registers, and the other
// way round: the names come from the bridge methods themselves (each method
// is called once against a recording transport) and from the host's
// registry as its headless runner lists it.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { afterAll, describe, expect, it } from 'vitest';

import { host } from './commands';
import { setTransport } from './invoke';

// scripts/test.sh names the runner it built, and then the check must run; by
// hand, the test build's runner is used when there is one.
const runner = process.env.CORVANE_INVOKE ?? resolve(__dirname, '../../build/test/runner/corvane-invoke');
const required = process.env.CORVANE_INVOKE !== undefined;

async function interfaceCommandNames(): Promise<string[]> {
  const names = new Set<string>();
  setTransport(async (input) => {
    names.add(input.replace('ipc://localhost/', ''));
    return new Response('null', { status: 200, headers: { 'content-type': 'application/json' } });
  });
  try {
    for (const method of Object.values(host) as Array<(...args: unknown[]) => Promise<unknown>>) {
      await method().catch(() => undefined);
    }
  } finally {
    setTransport(() => Promise.reject(new Error('no transport')));
  }
  return [...names].sort();
}

function hostCommandNames(): string[] {
  const home = mkdtempSync(join(tmpdir(), 'corvane-registration-'));
  try {
    const listed = execFileSync(runner, ['--list-commands'], {
      encoding: 'utf8',
      env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/corvane-bus' },
    });
    return listed.split('\n').filter((line) => line !== '').sort();
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

describe('the interface and the host agree on the command names', () => {
  afterAll(() => setTransport(() => Promise.reject(new Error('no transport'))));

  it.skipIf(!required && !existsSync(runner))('every bridge method calls a registered command and none is missing', async () => {
    const fromInterface = await interfaceCommandNames();
    expect(fromInterface.length).toBe(Object.keys(host).length);
    const fromHost = hostCommandNames();
    expect(fromInterface.filter((name) => !fromHost.includes(name)), 'called by the interface, not registered').toEqual([]);
    expect(fromHost.filter((name) => !fromInterface.includes(name)), 'registered, never called by the interface').toEqual([]);
  });
});
