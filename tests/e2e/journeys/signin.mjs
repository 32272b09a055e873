// Connecting a PC with a code, signing in, the notice, the home screen,
// restoring the session, a server that is down, a forced sign-out, two-step
// sign-in on a second PC and a released PC, on the real app against the
// server bundle on the platform stand-in.
import { createServer } from 'node:net';

import { createPerson, registeredPc, signIn, totpCode } from '../../../server/tests/support/company_server.ts';
import { waitForChannel, withCompanyServer } from '../company_server.mjs';
import { assert, makeUser, saveScreenshot } from '../harness.mjs';
import { connectAndSignIn as signInWith, launchTrusting, pageText, waitForScreen } from '../signin_support.mjs';

const COMPANY = 'Halden Pharma';

async function withServer(run) {
  await withCompanyServer(async (running) => {
    await running.query('update public.branding set company_name = $1', [COMPANY]);
    await run(running);
  });
}

function connectAndSignIn(context, running, appearance, user, person, options = {}) {
  return signInWith(context, running, appearance, user, person, { company: COMPANY, ...options });
}

function addAsha(running) {
  return createPerson(running.server, { username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
}

async function firstStartToHome(context, appearance) {
  await withServer(async (running) => {
    const asha = await addAsha(running);
    const user = makeUser(appearance);
    let driver = await connectAndSignIn(context, running, appearance, user, asha);
    assert.match(await pageText(driver), /Asha Rao/);
    await driver.stop();
    const [devices] = await running.query('select count(*)::int as n from public.devices');
    assert.equal(devices.n, 1, 'the PC is registered');
    const [profile] = await running.query('select notice_accepted_at is not null as accepted from public.profiles where id = $1', [asha.id]);
    assert.equal(profile.accepted, true, 'the notice acceptance is recorded');

    // A restart restores the session straight into the app.
    driver = await launchTrusting(context, user, running);
    try {
      await waitForScreen(driver, 'app');
    } finally {
      await driver.stop();
    }
  });
}

/** Signs an Administrator in through the functions, as another PC would, for actions the screens do not offer yet. */
async function administratorSession(running) {
  const pc = await registeredPc(running.server);
  const admin = await createPerson(running.server, { role: 'admin' });
  await running.query('update public.devices set admin_login_allowed = true where id = $1', [pc.deviceId]);
  return (await signIn(running.server, pc, admin)).session.access_token;
}

/** Enrols a time-based two-step factor for a person, as the person's own app does; answers its secret. */
export async function enrolTotp(running, pc, person) {
  const { createClient } = await import('@supabase/supabase-js');
  const { default: WebSocket } = await import('ws');
  const { session } = await signIn(running.server, pc, person);
  const auth = createClient(running.origin, running.platform.publishableKey, {
    auth: { persistSession: false, autoRefreshToken: false },
    realtime: { transport: WebSocket },
  });
  await auth.auth.setSession({ access_token: session.access_token, refresh_token: session.refresh_token });
  const { data, error } = await auth.auth.mfa.enroll({ factorType: 'totp', issuer: 'Corvane' });
  if (error) throw error;
  const verified = await auth.auth.mfa.challengeAndVerify({ factorId: data.id, code: totpCode(data.totp.secret) });
  if (verified.error) throw verified.error;
  await auth.auth.signOut();
  return data.totp.secret;
}

export const journeys = [
  {
    name: 'sign-in: first start, connect with a code, sign in, notice, home, restart restores (light)',
    run: (context) => firstStartToHome(context, 'light'),
  },
  {
    name: 'sign-in: first start, connect with a code, sign in, notice, home, restart restores (dark)',
    run: (context) => firstStartToHome(context, 'dark'),
  },
  {
    name: 'sign-in: a saved connection with the server not answering reaches sign-in with the cached branding',
    async run(context) {
      await withServer(async (running) => {
        const asha = await addAsha(running);
        const user = makeUser('light');
        const driver = await connectAndSignIn(context, running, 'light', user, asha);
        await driver.stop();

        // The server's port now takes connections and never answers.
        await running.stop();
        const sockets = new Set();
        const silent = createServer((socket) => {
          sockets.add(socket);
          socket.on('error', () => undefined);
        });
        await new Promise((resolve) => silent.listen(running.port, '127.0.0.1', resolve));
        try {
          const again = await launchTrusting(context, user, running);
          try {
            await waitForScreen(again, 'signin', 10000);
            const shownAfterMs = await again.execute('return Math.round(performance.now());');
            console.log(`     sign-in screen shown ${shownAfterMs} ms after the page started loading`);
            assert.match(await pageText(again), new RegExp(COMPANY), 'the cached branding is shown');
          } finally {
            await again.stop();
          }
        } finally {
          // Connections the app left open are cut; the listener goes at once.
          silent.close();
          for (const socket of sockets) socket.destroy();
        }
      });
    },
  },
  {
    name: 'sign-in: a forced sign-out broadcast returns to the sign-in screen once',
    async run(context) {
      await withServer(async (running) => {
        const asha = await addAsha(running);
        const driver = await connectAndSignIn(context, running, 'light', makeUser('light'), asha);
        try {
          await waitForChannel(running, `user:${asha.id}`);
          const send = "select realtime.send('{\"reason\":\"admin\"}'::jsonb, 'force_logout', $1, true)";
          await running.query(send, [`user:${asha.id}`]);
          await running.query(send, [`user:${asha.id}`]);
          await waitForScreen(driver, 'signin');
          assert.match(await pageText(driver), /Your Administrator signed you out\./);
          const ended = await running.query(
            "select count(*)::int as n from public.login_events where user_id = $1 and event in ('logout', 'timeout')",
            [asha.id],
          );
          assert.equal(ended[0].n, 0, 'a forced sign-out records no sign-out event of its own');
        } finally {
          await driver.stop();
        }
      });
    },
  },
  {
    name: 'sign-in: a second PC with two-step sign-in, released by the Administrator, is signed out (dark)',
    async run(context) {
      await withServer(async (running) => {
        const adminToken = await administratorSession(running);
        const mira = await createPerson(running.server, { username: 'mira', displayName: 'Mira Shah', password: 'Validation2024', domainId: 'QQV' });
        const secret = await enrolTotp(running, await registeredPc(running.server), mira);

        const driver = await connectAndSignIn(context, running, 'dark', makeUser('dark'), mira, { totpSecret: secret, shots: 'second-pc' });
        try {
          const [pc] = await running.query(
            'select d.id from public.devices d join private.device_sessions s on s.device_id = d.id where s.user_id = $1 and s.ended_at is null order by s.issued_at desc limit 1',
            [mira.id],
          );
          await waitForChannel(running, `device:${pc.id}`);
          const released = await running.server.call('device-manage', {
            bearer: adminToken,
            body: { action: 'release', deviceId: pc.id, reason: 'PC handed back to IT' },
          });
          assert.equal(released.status, 200, JSON.stringify(released.body));
          await waitForScreen(driver, 'signin', 20000);
          assert.match(await pageText(driver), /This PC was released by your Administrator\./);
          await saveScreenshot(driver, context, 'second-pc-released-dark');
        } finally {
          await driver.stop();
        }
      });
    },
  },
];
