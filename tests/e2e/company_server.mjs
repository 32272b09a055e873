// The company server the journeys run against: the server bundle built from
// server/ on the platform stand-in (tests/platform), over HTTPS with the
// certificate of this test run (make_test_certificate in scripts/lib.sh).
// Journeys run under `node --import tsx`, so they share the server tests'
// TypeScript support.
import fs from 'node:fs';
import path from 'node:path';

import { startPlatform } from '../platform/src/platform.ts';
import { startProviderDoubles, tlsFromEnvironment } from '../doubles/providers/index.ts';
import { addProvider, setRoute } from '../../server/tests/support/ai_chat.ts';
import {
  bundleFolder,
  startCompanyServer,
  testCertificateFiles,
} from '../../server/tests/support/company_server.ts';

function certificate() {
  const files = testCertificateFiles();
  return {
    files,
    tls: {
      cert: fs.readFileSync(files.cert, 'utf8'),
      key: fs.readFileSync(files.key, 'utf8'),
      ca: fs.readFileSync(files.ca, 'utf8'),
    },
  };
}

function postgres() {
  const conninfo = process.env.CORVANE_TEST_POSTGRES;
  if (!conninfo) throw new Error('CORVANE_TEST_POSTGRES is not set: run the journeys under scripts/with_test_postgres.sh.');
  return conninfo;
}

/**
 * What a journey needs of a running server: its address, the certificate the
 * app's window accepts for it, the authority provisioning trusts, and SQL on
 * its database for checks.
 */
function running(platform, files, extra = {}) {
  return {
    origin: platform.url,
    certificatePath: files.cert,
    caPath: files.ca,
    platform,
    query: (sql, params) => platform.query(sql, params),
    stop: () => platform.stop(),
    start: () => platform.start(),
    port: Number(new URL(platform.url).port),
    ...extra,
  };
}

/**
 * A company's own server before its set-up: the platform with the bundle's
 * functions and a new, empty database. The set-up wizard installs it.
 */
export async function withServerToSetUp(work) {
  const { files, tls } = certificate();
  const platform = await startPlatform({
    postgres: postgres(),
    functionsDir: path.join(bundleFolder(), 'functions'),
    tls,
  });
  try {
    await work(running(platform, files), platform.secretKey);
  } finally {
    await platform.close();
  }
}

/**
 * A company server that is set up: every migration applied and the server
 * configured. With `providers`, loopback doubles of the AI providers answer
 * its questions (`running.providers`), each family with its key stored and
 * tested, and the default route on Anthropic's double; with `keys: false` the
 * doubles run but no key or route is stored (an Administrator adds them).
 * `storage` sets the platform's storage settings (`fileSizeLimitBytes`, the
 * project's upload limit).
 */
export async function withCompanyServer(work, { providers = false, keys = true, storage } = {}) {
  const { files } = certificate();
  const doubles = providers ? await startProviderDoubles({ tls: tlsFromEnvironment() }) : null;
  let server;
  try {
    server = await startCompanyServer({
      ...(doubles ? { functionEnv: { CORVANE_PROVIDER_BASE_URLS: doubles.baseUrls, DENO_CERT: files.ca } } : {}),
      storage,
    });
    const providerIds = {};
    if (doubles && keys) {
      for (const [family, double] of Object.entries(doubles.doubles)) {
        providerIds[family] = await addProvider(server, family, double.key);
      }
      await setRoute(server, providerIds.anthropic, 'claude-sonnet-5-5');
    }
    await work(running(server.platform, files, { server, providers: doubles, providerIds }));
  } finally {
    await server?.close();
    await doubles?.close();
  }
}

/** The company's PC connection code for this server, as Admin Settings shows it. */
export async function connectionCode(server) {
  const code = {
    v: 1,
    backendUrl: server.url,
    publishableKey: server.platform.publishableKey,
    secret: await server.connectionSecret(),
  };
  return `CRVC1-${Buffer.from(JSON.stringify(code)).toString('base64url')}`;
}

/** Waits until the app has joined the private realtime channel `topic` (for example `user:<id>`). */
export async function waitForChannel(running, topic, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (running.platform.realtimeTopics().some((t) => t.topic === topic && t.isPrivate)) return;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  throw new Error(`the app did not join the channel ${topic} within ${timeoutMs} ms`);
}
