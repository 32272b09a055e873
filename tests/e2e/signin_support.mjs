// What the sign-in journeys share: the company server double over HTTPS, the
// app started with that double's certificate trusted for 127.0.0.1, and
// filling in and pressing controls the way a person does.
import { nowSeconds, totpCode } from '../../server/tests/support/company_server.ts';
import { connectionCode } from './company_server.mjs';
import { appEnvironment, assert, currentScreen, saveScreenshot } from './harness.mjs';
import { Driver } from './webdriver.mjs';

/**
 * Starts the app for `user` under the driver, trusting the double's
 * certificate for its host only (the driver's `certificates` option), and
 * waits for the first screen. `extraArgs` go to the app after `--automation`.
 */
export async function launchTrusting(context, user, running, extraArgs = []) {
  const driver = await Driver.start(appEnvironment(context, user));
  try {
    const value = await driver.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': {
            binary: context.app,
            args: ['--automation', ...extraArgs],
            certificates: [{ host: '127.0.0.1', certificateFile: running.certificatePath }],
          },
        },
      },
    });
    driver.session = value.sessionId;
    await driver.waitFor('the first screen', () => currentScreen(driver).then((s) => s && s !== 'splash'));
  } catch (error) {
    await driver.stop();
    throw error;
  }
  return driver;
}

export function waitForScreen(driver, name, timeoutMs = 20000) {
  return driver.waitFor(`the ${name} screen`, () => currentScreen(driver).then((s) => s === name), timeoutMs);
}

/** Waits until every part of the window that loads when first shown (a route's screen, the preview) has loaded. */
export function waitForLoadedParts(driver, timeoutMs = 20000) {
  return driver.waitFor('the screen to load', () => driver.execute("return !document.querySelector('[data-lazy-part]');"), timeoutMs);
}

/** Types into the field with this label, as input events. */
export async function fill(driver, label, value) {
  const done = await driver.execute(
    `const [label, value] = arguments;
     const l = [...document.querySelectorAll('label')].find((x) => x.textContent.replace(/\\s*\\*$/, '').trim() === label);
     const input = l && document.getElementById(l.htmlFor);
     if (!input) return false;
     input.focus();
     input.value = value;
     input.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    [label, value],
  );
  if (!done) throw new Error(`no field labelled ${label}`);
}

/** Presses the enabled button (or tab) with this text. */
export async function press(driver, text) {
  await driver.waitFor(`the button ${text}`, () =>
    driver.execute(
      `const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (!b) return false;
       b.click();
       return true;`,
      [text],
    ),
  );
}

export function pageText(driver) {
  return driver.execute('return document.body.innerText;');
}

/**
 * First start → connect with the code → sign in (→ two-step code) → notice →
 * home; returns the driver in the app. Screenshots of each step are named
 * after `shots`; `args` go to the app; `beforeSignIn` runs once the PC is
 * connected (for example to allow Administrators to sign in on it).
 */
export async function connectAndSignIn(
  context, running, appearance, user, person, { company, totpSecret = null, shots = 'signin', args = [], beforeSignIn = null } = {},
) {
  const driver = await launchTrusting(context, user, running, args);
  try {
    await waitForScreen(driver, 'first_start');
    await press(driver, 'Connect this PC with a code');
    await fill(driver, 'PC connection code', await connectionCode(running.server));
    await saveScreenshot(driver, context, `${shots}-first-start-${appearance}`);
    await press(driver, 'Connect this PC');
    await waitForScreen(driver, 'signin');
    if (beforeSignIn) await beforeSignIn();

    await fill(driver, 'Username', person.username);
    await fill(driver, 'Password', person.password);
    await saveScreenshot(driver, context, `${shots}-${appearance}`);
    await press(driver, 'Sign in');
    if (totpSecret) {
      await waitForScreen(driver, 'mfa');
      await saveScreenshot(driver, context, `${shots}-two-step-${appearance}`);
      // A code of the previous half-minute is refused; the current one is taken.
      await fill(driver, '6-digit code', totpCode(totpSecret, nowSeconds() - 300));
      await press(driver, 'Verify');
      await driver.waitFor('the refused code', () => pageText(driver).then((t) => /That code is not correct/.test(t)));
      await fill(driver, '6-digit code', totpCode(totpSecret));
      await press(driver, 'Verify');
    }
    await waitForScreen(driver, 'notice', 30000);
    if (company) assert.match(await pageText(driver), new RegExp(`${company} provides this AI assistant`));
    await saveScreenshot(driver, context, `${shots}-notice-${appearance}`);
    await press(driver, 'I understand');
    await waitForScreen(driver, 'app');
    await waitForLoadedParts(driver);
    await saveScreenshot(driver, context, `${shots}-home-${appearance}`);
    return driver;
  } catch (error) {
    await driver.stop();
    throw error;
  }
}
