// Connecting a PC with a code, signing in, the notice, the home screen,
// restoring the session, a server that is down, and a forced sign-out, on the
// real app against the company server double.
import { createServer } from 'node:net';

import { startCompanyServer } from '../../doubles/company_server/server.mjs';
import { assert, makeUser, saveScreenshot } from '../harness.mjs';
import { fill, launchTrusting, pageText, press, waitForScreen } from '../signin_support.mjs';

const PASSWORD = 'Quality2024';

async function withDouble(run) {
  const running = await startCompanyServer();
  try {
    await run(running);
  } finally {
    await running.close();
  }
}

/** First start → connect with the code → sign in → notice → home; returns the driver in the app. */
async function connectAndSignIn(context, running, appearance, user) {
  const driver = await launchTrusting(context, user, running);
  try {
    await waitForScreen(driver, 'first_start');
    await press(driver, 'Connect this PC with a code');
    await fill(driver, 'PC connection code', running.double.connectionCode(running.origin));
    await saveScreenshot(driver, context, `signin-first-start-${appearance}`);
    await press(driver, 'Connect this PC');
    await waitForScreen(driver, 'signin');
    assert.equal(running.double.state.devices.size, 1, 'the PC is registered');

    await fill(driver, 'Username', 'Asha');
    await fill(driver, 'Password', PASSWORD);
    await saveScreenshot(driver, context, `signin-${appearance}`);
    await press(driver, 'Sign in');
    await waitForScreen(driver, 'notice');
    assert.match(await pageText(driver), /Halden Pharma provides this AI assistant/);
    await saveScreenshot(driver, context, `signin-notice-${appearance}`);
    await press(driver, 'I understand');
    await waitForScreen(driver, 'app');
    assert.match(await pageText(driver), /Asha Rao/);
    await saveScreenshot(driver, context, `signin-home-${appearance}`);
    return driver;
  } catch (error) {
    await driver.stop();
    throw error;
  }
}

function addAsha(double) {
  return double.addUser({ username: 'asha', displayName: 'Asha Rao', password: PASSWORD, domainId: 'QQV' });
}

/** Counts the requests to a path since `from`. */
const callsTo = (double, path, from = 0) => double.state.calls.slice(from).filter((c) => c.path === path).length;

async function firstStartToHome(context, appearance) {
  await withDouble(async (running) => {
    const asha = addAsha(running.double);
    const user = makeUser(appearance);
    let driver = await connectAndSignIn(context, running, appearance, user);
    await driver.stop();
    assert.deepEqual(
      running.double.state.rpcCalls.filter((c) => c.name === 'accept_notice').map((c) => c.args.p_kind),
      ['notice'],
    );
    assert.equal(asha.needsNotice, false);

    // A restart restores the session straight into the app.
    driver = await launchTrusting(context, user, running);
    try {
      await waitForScreen(driver, 'app');
      assert.equal(callsTo(running.double, '/functions/v1/device-session') >= 1, true);
    } finally {
      await driver.stop();
    }
  });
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
      await withDouble(async (running) => {
        addAsha(running.double);
        const user = makeUser('light');
        const driver = await connectAndSignIn(context, running, 'light', user);
        await driver.stop();

        // The server's port now takes connections and never answers.
        await running.stop();
        const silent = createServer((socket) => socket.on('error', () => undefined));
        await new Promise((resolve) => silent.listen(running.port, '127.0.0.1', resolve));
        try {
          const again = await launchTrusting(context, user, running);
          try {
            await waitForScreen(again, 'signin', 10000);
            const shownAfterMs = await again.execute('return Math.round(performance.now());');
            console.log(`     sign-in screen shown ${shownAfterMs} ms after the page started loading`);
            const text = await pageText(again);
            assert.match(text, /Halden Pharma/, 'the cached branding is shown');
          } finally {
            await again.stop();
          }
        } finally {
          silent.close();
        }
      });
    },
  },
  {
    name: 'sign-in: a forced sign-out broadcast returns to the sign-in screen once',
    async run(context) {
      await withDouble(async (running) => {
        const asha = addAsha(running.double);
        const driver = await connectAndSignIn(context, running, 'light', makeUser('light'));
        try {
          const topic = `realtime:user:${asha.id}`;
          await driver.waitFor('the user channel to be joined', () =>
            [...running.double.realtime.clients].some((c) => c.joined.has(topic)),
          );
          const from = running.double.state.calls.length;
          assert.equal(running.double.broadcast(`user:${asha.id}`, 'force_logout', { reason: 'admin' }), 1);
          running.double.broadcast(`user:${asha.id}`, 'force_logout', { reason: 'admin' });
          await waitForScreen(driver, 'signin');
          assert.match(await pageText(driver), /Your Administrator signed you out\./);
          assert.equal(callsTo(running.double, '/auth/v1/logout', from), 1, 'one sign-out');
          assert.equal(running.double.state.rpcCalls.filter((c) => c.name === 'log_session_end').length, 0);
        } finally {
          await driver.stop();
        }
      });
    },
  },
];
