// What every journey does: a user, the driver, the app, and checks.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { checkAccessibility } from './accessibility_checks.mjs';
import { Driver, makeUser } from './webdriver.mjs';

export { assert };

/** The environment the app runs in for one user. */
export function appEnvironment(context, user) {
  return {
    ...process.env,
    // No session bus, so no key store: the sealed files use the key-file fallback.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/corvane-e2e-bus',
    DISPLAY: context.display,
    HOME: user.home,
    XDG_CONFIG_HOME: user.config,
    XDG_CACHE_HOME: join(user.home, '.cache'),
    XDG_DATA_HOME: join(user.home, '.local', 'share'),
    NO_AT_BRIDGE: '1',
  };
}

/** Starts the app for the user under the driver and waits for its first screen. */
export async function launch(context, user) {
  const driver = await Driver.start(appEnvironment(context, user));
  try {
    await driver.open(context.app);
    await driver.waitFor('the first screen', () => currentScreen(driver).then((s) => s && s !== 'splash'));
  } catch (error) {
    await driver.stop();
    throw error;
  }
  return driver;
}

export function currentScreen(driver) {
  return driver.execute("const s = document.querySelector('[data-screen]'); return s ? s.dataset.screen : null;");
}

/** Calls a host command from the page, exactly as the interface does. */
export async function callFromPage(driver, name, args, options = {}) {
  return driver.executeAsync(
    `const [name, args, headers, done] = arguments;
     fetch('ipc://localhost/' + name, {
       method: 'POST',
       headers: Object.assign({ 'content-type': 'application/json' }, headers),
       body: args === null ? undefined : JSON.stringify(args),
     }).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'), text: await r.text() }),
             (e) => done({ error: String(e) }));`,
    [name, args, options.headers ?? {}],
  );
}

/**
 * Saves a picture of the window as `name`.png, then checks the screen with
 * axe (WCAG 2.1 A and AA, and named or hidden icons) and fails on any
 * violation. A picture taken after a failure passes `{ check: false }`, so
 * the first error is the one reported.
 */
export async function saveScreenshot(driver, context, name, { check = true } = {}) {
  // Let the page paint what its document now holds before the picture is taken.
  await driver.executeAsync(
    `const done = arguments[0];
     const timer = setTimeout(done, 5000);
     requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(timer); done(); }));`,
  );
  const png = await driver.screenshot();
  writeFileSync(join(context.out, `${name}.png`), png);
  if (check) await checkAccessibility(driver, `the screen of ${name}.png`);
  return png;
}

/** Runs the app binary a second time and resolves with its exit code. */
export function launchAgain(context, user, timeoutMs = 10000) {
  return new Promise((resolve, reject) => {
    const child = spawn(context.app, [], { env: appEnvironment(context, user), stdio: 'ignore' });
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('the second launch did not exit'));
    }, timeoutMs);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

export { makeUser, sleep };
