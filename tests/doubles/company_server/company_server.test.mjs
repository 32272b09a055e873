// node --test tests/doubles/company_server/
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { connect } from 'node:tls';
import { after, before, describe, it } from 'node:test';

import { startCompanyServer } from './server.mjs';
import { makePc as device, registrationRecord, requestTo, signInBody } from './test_support.mjs';

let running;
let ca;
before(async () => {
  running = await startCompanyServer();
  ca = running.certificate;
});
after(() => running.close());

/** An HTTPS request that trusts only the double's certificate. */
const request = (path, options) => requestTo(running, path, options);

function registration(pc, change = {}) {
  return registrationRecord(pc, change.secret ?? running.double.state.secret, running.double.state.now(), change);
}

function signIn(pc, username, password, ts = running.double.state.now()) {
  return signInBody(pc, username, password, ts);
}

describe('company server double over HTTPS', () => {
  it('answers the branding with the publishable key only, and refuses without it', async () => {
    const ok = await request('/functions/v1/get-branding', { method: 'GET' });
    assert.equal(ok.status, 200);
    assert.equal(ok.json.companyName, 'Halden Pharma');
    const refused = await request('/functions/v1/get-branding', { method: 'GET', headers: { apikey: 'other' } });
    assert.equal(refused.json.error.code, 'BAD_SIGNATURE');
  });

  it('answers a preflight from the app with the headers it asked for', async () => {
    const answer = await request('/functions/v1/device-login', {
      method: 'OPTIONS',
      headers: { origin: 'corvane://localhost', 'access-control-request-headers': 'apikey,content-type' },
    });
    assert.equal(answer.headers['access-control-allow-origin'], 'corvane://localhost');
    assert.equal(answer.headers['access-control-allow-headers'], 'apikey,content-type');
  });

  it('registers a PC only with a good proof, signature, time and fresh nonce', async () => {
    const pc = device();
    const other = device();
    const cases = [
      [registration(pc, { secret: randomBytes(32) }), 'CONNECTION_CODE_INVALID'],
      [{ ...registration(pc), signature: other.sign('x') }, 'BAD_SIGNATURE'],
      [registration(pc, { ts: running.double.state.now() - 400 }), 'CLOCK_SKEW'],
      [registration(pc, { fields: { deviceId: other.id } }), 'BAD_REQUEST'],
      [registration(pc, { fields: { deviceName: 'two\nlines' } }), 'BAD_REQUEST'],
    ];
    for (const [body, code] of cases) {
      const answer = await request('/functions/v1/device-register', { body });
      assert.equal(answer.json.error?.code, code, JSON.stringify(answer.json));
    }
    const good = registration(pc);
    assert.deepEqual((await request('/functions/v1/device-register', { body: good })).json, { ok: true, deviceId: pc.id });
    assert.equal((await request('/functions/v1/device-register', { body: good })).json.error.code, 'REPLAY');
  });

  it('signs in with the lower-cased username in the signature and locks after the threshold', async () => {
    const pc = device();
    await request('/functions/v1/device-register', { body: registration(pc) });
    running.double.addUser({ username: 'ravi', password: 'Right-pass-1', needsNotice: false });
    const good = await request('/functions/v1/device-login', { body: signIn(pc, 'RAVI', 'Right-pass-1') });
    assert.equal(good.status, 200);
    assert.equal(good.json.profile.username, 'ravi');
    assert.equal(good.json.session.token_type, 'bearer');

    const wrongCase = signIn(pc, 'ravi', 'Right-pass-1');
    wrongCase.signature = pc.sign(['CRV-LOGIN-1', 'RAVI', pc.id, wrongCase.ts, wrongCase.nonce].join('\n'));
    assert.equal((await request('/functions/v1/device-login', { body: wrongCase })).json.error.code, 'BAD_SIGNATURE');

    const codes = [];
    for (let i = 0; i < 6; i++) {
      codes.push((await request('/functions/v1/device-login', { body: signIn(pc, 'ravi', 'nope') })).json.error.code);
    }
    assert.deepEqual(codes, ['INVALID_CREDENTIALS', 'INVALID_CREDENTIALS', 'INVALID_CREDENTIALS', 'INVALID_CREDENTIALS', 'INVALID_CREDENTIALS', 'LOCKED']);
  });

  it('delivers a forced sign-out to a socket joined to the user channel with that user token', async () => {
    const pc = device();
    await request('/functions/v1/device-register', { body: registration(pc) });
    const user = running.double.addUser({ username: 'meera', password: 'Right-pass-1' });
    const { json } = await request('/functions/v1/device-login', { body: signIn(pc, 'meera', 'Right-pass-1') });
    const socket = await openSocket();
    try {
      socket.send(['1', '1', 'realtime:user:someone-else', 'phx_join', { config: { private: true }, access_token: json.session.access_token }]);
      assert.equal((await socket.next())[4].status, 'error');
      socket.send(['2', '2', `realtime:user:${user.id}`, 'phx_join', { config: { private: true }, access_token: json.session.access_token }]);
      assert.equal((await socket.next())[4].status, 'ok');
      assert.equal(running.double.forceLogout(user.id, 'admin'), 1);
      assert.deepEqual(await socket.next(), [
        '2', null, `realtime:user:${user.id}`, 'broadcast', { type: 'broadcast', event: 'force_logout', payload: { reason: 'admin' } },
      ]);
    } finally {
      socket.close();
    }
  });
});

/** A bare web-socket client over TLS: enough to join channels and read text frames. */
function openSocket() {
  return new Promise((resolve, reject) => {
    const tls = connect({ host: '127.0.0.1', port: running.port, ca, servername: 'localhost' }, () => {
      tls.write(
        `GET /realtime/v1/websocket?apikey=${running.double.state.publishableKey}&vsn=2.0.0 HTTP/1.1\r\n` +
          `host: 127.0.0.1\r\nupgrade: websocket\r\nconnection: Upgrade\r\n` +
          `sec-websocket-key: ${randomBytes(16).toString('base64')}\r\nsec-websocket-version: 13\r\n\r\n`,
      );
    });
    let buffer = Buffer.alloc(0);
    let upgraded = false;
    const messages = [];
    const waiting = [];
    tls.on('error', reject);
    tls.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      if (!upgraded) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        if (!buffer.subarray(0, end).toString().startsWith('HTTP/1.1 101')) return reject(new Error('not upgraded'));
        upgraded = true;
        buffer = buffer.subarray(end + 4);
        resolve(api);
      }
      for (;;) {
        if (buffer.length < 2) break;
        const short = buffer[1] & 0x7f;
        const start = short === 126 ? 4 : 2;
        if (buffer.length < start) break;
        const length = short === 126 ? buffer.readUInt16BE(2) : short;
        if (buffer.length < start + length) break;
        const message = JSON.parse(buffer.subarray(start, start + length).toString());
        buffer = buffer.subarray(start + length);
        if (waiting.length) waiting.shift()(message);
        else messages.push(message);
      }
    });
    const api = {
      send(message) {
        const payload = Buffer.from(JSON.stringify(message));
        const mask = randomBytes(4);
        const masked = Buffer.from(payload.map((b, i) => b ^ mask[i & 3]));
        const header = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length]) : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 255]);
        tls.write(Buffer.concat([header, mask, masked]));
      },
      next: () => (messages.length ? Promise.resolve(messages.shift()) : new Promise((r) => waiting.push(r))),
      close: () => tls.destroy(),
    };
  });
}
