// The company server double behind loopback HTTPS, with a certificate made at
// start for 127.0.0.1 and localhost.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createCompanyServer } from './company_server.mjs';
import { createDoubleDatabase } from './database.mjs';
import { acceptRealtime } from './realtime.mjs';

/** A self-signed certificate for the loopback names; { key, cert, certificatePath, folder }. */
export function makeLoopbackCertificate() {
  const folder = mkdtempSync(join(tmpdir(), 'corvane-company-double-'));
  const keyPath = join(folder, 'key.pem');
  const certificatePath = join(folder, 'cert.pem');
  execFileSync(
    'openssl',
    [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', keyPath, '-out', certificatePath, '-days', '2', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
      '-addext', 'basicConstraints=critical,CA:FALSE',
      '-addext', 'extendedKeyUsage=serverAuth',
    ],
    { stdio: 'ignore' },
  );
  return { key: readFileSync(keyPath), cert: readFileSync(certificatePath), certificatePath, folder };
}

async function toRequest(origin, incoming) {
  const chunks = [];
  for await (const chunk of incoming) chunks.push(chunk);
  const headers = new Headers();
  for (const [name, value] of Object.entries(incoming.headers)) {
    if (Array.isArray(value)) for (const v of value) headers.append(name, v);
    else if (value !== undefined) headers.set(name, value);
  }
  const hasBody = incoming.method !== 'GET' && incoming.method !== 'HEAD';
  return new Request(origin + incoming.url, {
    method: incoming.method,
    headers,
    body: hasBody ? Buffer.concat(chunks) : undefined,
  });
}

/**
 * Starts the double on 127.0.0.1. Resolves with the double, its origin, the
 * certificate file, `stop()` (the server goes away, its state stays) and
 * `start()` (back on the same port), and `close()`.
 *
 * With `serviceKey` the double is a company's own server waiting to be set
 * up: it gets a fresh database on the cluster of CORVANE_TEST_POSTGRES (or
 * `options.postgres`), dropped again by `close()`.
 */
export async function startCompanyServer(options = {}) {
  let database = null;
  if (!options.double && options.serviceKey && !options.database) {
    database = await createDoubleDatabase(options.postgres ?? process.env.CORVANE_TEST_POSTGRES);
  }
  let double;
  try {
    double = options.double ?? createCompanyServer(database ? { ...options, database } : options);
  } catch (error) {
    await database?.close();
    throw error;
  }
  const tls = makeLoopbackCertificate();
  const sockets = new Set();
  let port = options.port ?? 0;
  let server = null;
  const hostName = options.hostName ?? '127.0.0.1';

  const listen = () =>
    new Promise((resolve, reject) => {
      server = createServer({ key: tls.key, cert: tls.cert }, async (incoming, outgoing) => {
        try {
          const response = await double.handle(await toRequest(`https://${hostName}:${port}`, incoming));
          const headers = {};
          response.headers.forEach((value, name) => {
            headers[name] = value;
          });
          outgoing.writeHead(response.status, headers);
          outgoing.end(Buffer.from(await response.arrayBuffer()));
        } catch {
          outgoing.writeHead(500).end();
        }
      });
      server.on('connection', (socket) => {
        sockets.add(socket);
        socket.on('close', () => sockets.delete(socket));
      });
      server.on('upgrade', (request, socket) => {
        sockets.add(socket);
        acceptRealtime(double, request, socket);
      });
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        port = server.address().port;
        resolve();
      });
    });

  const stop = () =>
    new Promise((resolve) => {
      if (!server) return resolve();
      const closing = server;
      server = null;
      closing.close(() => resolve());
      for (const socket of sockets) socket.destroy();
      sockets.clear();
    });

  try {
    await listen();
  } catch (error) {
    rmSync(tls.folder, { recursive: true, force: true });
    await database?.close();
    throw error;
  }
  return {
    double,
    get port() {
      return port;
    },
    get origin() {
      return `https://${hostName}:${port}`;
    },
    certificatePath: tls.certificatePath,
    certificate: tls.cert,
    stop,
    start: listen,
    async close() {
      await stop();
      rmSync(tls.folder, { recursive: true, force: true });
      await database?.close();
    },
  };
}
