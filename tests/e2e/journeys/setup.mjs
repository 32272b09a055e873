// Setting up a company's own server with the set-up wizard: from the first
// start with no saved connection, through the kind of server, the server's
// address and service key, the company short name and the installation (the
// host's provisioning run against the server bundle on the platform stand-in
// and its PostgreSQL database), to the first Administrator, signed in at home;
// after a restart the Administrator signs out and in again.
import { readFileSync, readdirSync } from 'node:fs';

import { assert, makeUser, saveScreenshot } from '../harness.mjs';
import { withServerToSetUp } from '../company_server.mjs';
import {
  chooseKindAndStart,
  chooseOption,
  installRows,
  launchForSetup,
  recordProgress,
  recordedProgress,
  waitForText,
  waitForWizardPage,
} from '../setup_support.mjs';
import { fill, launchTrusting, pageText, press, waitForScreen } from '../signin_support.mjs';

const MIGRATIONS = new URL('../../../server/migrations/', import.meta.url);
const SERVER_VERSION = readFileSync(new URL('../server_version.txt', MIGRATIONS), 'utf8').trim();
const COMPANY = 'halden-pharma';
const ADMIN = {
  username: 'priya.admin',
  displayName: 'Priya Nair',
  password: 'Harbour2024light',
  level2Password: 'Second2024key',
};

// The self-hosted plan and the labels the page gives its steps.
const STEPS = [
  ['connect', 'Connect to the server'],
  ['migrations', 'Install the database'],
  ['server_config', 'Store the server configuration'],
  ['check_functions', 'Check the server functions'],
  ['check_auth', 'Check the sign-in settings'],
  ['health_check', 'Check the server'],
];

const shot = (driver, context, appearance, name) => saveScreenshot(driver, context, `setup-${name}-${appearance}`);

/** Pages 2 and 3: the server and its service key, then the company short name; ends on page 4. */
async function enterServer(driver, context, appearance, running, serviceKey, { screenshots = true } = {}) {
  await waitForWizardPage(driver, 2);
  await fill(driver, 'Server address', running.origin);
  await fill(driver, 'Service key', serviceKey);
  if (screenshots) await shot(driver, context, appearance, '2-server');
  await press(driver, 'Next');

  await waitForWizardPage(driver, 3);
  assert.match(await pageText(driver), new RegExp(`Server\\s+${running.origin.replace(/[.]/g, '\\.')}`));
  await fill(driver, 'Company short name', COMPANY);
  if (screenshots) await shot(driver, context, appearance, '3-company');
  await press(driver, 'Next');
  await waitForWizardPage(driver, 4);
}

/** Page 4: runs the installation; resolves with the progress the page received and showed. */
async function install(driver, buttonText) {
  assert.equal(await recordProgress(driver), true, 'the page has its progress channels');
  await press(driver, buttonText);
  await driver.waitFor(
    'the installation to end',
    async () => {
      const rows = await installRows(driver);
      return rows.length > 0 && (rows.every((r) => r.status === 'done') || rows.some((r) => r.status === 'failed'));
    },
    60000,
  );
  // The last message's rendering is looked at in a microtask after it arrived.
  await driver.waitFor('the last progress to be shown', () =>
    recordedProgress(driver).then((events) => events.length > 0 && events.every((e) => e.shown !== null)),
  );
  return recordedProgress(driver);
}

/** Every step went active then done, in the plan's order, and the page showed each message as it came. */
function assertRunShown(events, rows) {
  const total = STEPS.length;
  const expected = STEPS.flatMap(([step], i) => [
    { step, status: 'active', done: i, total, detail: null },
    { step, status: 'done', done: i + 1, total, detail: null },
  ]);
  // A step may tell more while it is active ("Migration 2 of 5"); the transitions are the rest.
  const transitions = events.map((e) => e.message).filter((m) => m.status !== 'active' || m.detail === null);
  assert.deepEqual(transitions, expected);
  for (const { message, shown } of events) {
    const index = STEPS.findIndex(([step]) => step === message.step);
    assert.equal(shown.length, total, 'the page lists the whole plan');
    assert.equal(shown[index], message.status, `the page shows ${message.step} ${message.status}`);
    assert.ok(shown.slice(0, index).every((s) => s === 'done'), 'the steps before it are done');
    assert.ok(shown.slice(index + 1).every((s) => s === 'waiting'), 'the steps after it are waiting');
  }
  assert.deepEqual(rows, STEPS.map(([, label]) => ({ text: label, status: 'done' })));
}

/** What the installation left on the server's database. */
async function assertServerInstalled(running) {
  const applied = await running.query('select version from supabase_migrations.schema_migrations order by version;');
  const bundled = readdirSync(MIGRATIONS)
    .filter((f) => /^[0-9]{14}_[a-z0-9_]+\.sql$/.test(f))
    .sort()
    .map((f) => f.slice(0, 14));
  assert.deepEqual(applied.map((r) => r.version), bundled, 'every migration of the bundle is recorded');
  const config = Object.fromEntries(
    (await running.query('select key, value from private.config;')).map((r) => [r.key, r.value]),
  );
  assert.equal(config.public_backend_url, running.origin);
  assert.equal(config.client_slug, COMPANY);
  assert.equal(config.server_version, SERVER_VERSION);
  assert.match(config.setup_secret_sha256, /^[0-9a-f]{64}$/);
  assert.equal(config.setup_finished_at, undefined, 'the set-up is still open');
}

/** Page 5: the first Administrator; ends signed in at home. */
async function createAdministrator(driver, context, appearance, running) {
  await waitForWizardPage(driver, 5);
  await driver.waitFor('the Administrator form', () =>
    driver.execute("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Create the Administrator');"),
  );
  await fill(driver, 'Username', ADMIN.username);
  await fill(driver, 'Your name', ADMIN.displayName);
  await fill(driver, 'Password', ADMIN.password);
  await fill(driver, 'Password again', ADMIN.password);
  await fill(driver, 'Level-2 password', ADMIN.level2Password);
  await fill(driver, 'Level-2 password again', ADMIN.level2Password);
  await shot(driver, context, appearance, '5-admin');
  await press(driver, 'Create the Administrator');
  await waitForText(driver, 'the finished set-up', /Your company server is ready/, 30000);
  await shot(driver, context, appearance, '5-ready');

  const [admin] = await running.query(
    `select p.role, p.display_name, l.password_hash = extensions.crypt($2, l.password_hash) as level2_kept
       from public.profiles p join private.level2_passwords l on l.user_id = p.id
      where p.username = $1`,
    [ADMIN.username, ADMIN.level2Password],
  );
  assert.deepEqual(admin, { role: 'admin', display_name: ADMIN.displayName, level2_kept: true }, 'the Administrator exists');
  const devices = await running.query('select admin_login_allowed from public.devices');
  assert.deepEqual(devices, [{ admin_login_allowed: true }], 'this PC is registered and approved for Administrators');
  const finished = await running.query("select count(*)::int as n from private.config where key = 'setup_finished_at';");
  assert.deepEqual(finished, [{ n: 1 }], 'the set-up is final on the server');

  await press(driver, 'Open the app');
  await waitForScreen(driver, 'notice', 30000);
  await press(driver, 'I understand');
  await waitForScreen(driver, 'app');
  assert.match(await pageText(driver), new RegExp(ADMIN.displayName));
  await shot(driver, context, appearance, 'home');
}

/**
 * A restart goes straight back into the app (the connection was saved, the
 * set-up record is gone); the Administrator then signs out and in again.
 */
async function assertRestartAndSignIn(context, user, running, appearance) {
  const driver = await launchTrusting(context, user, running);
  try {
    await waitForScreen(driver, 'app', 30000);
    assert.match(await pageText(driver), new RegExp(ADMIN.displayName));
    await press(driver, ADMIN.displayName);
    await press(driver, 'Sign out');
    await waitForScreen(driver, 'signin', 30000);
    await fill(driver, 'Username', ADMIN.username);
    await fill(driver, 'Password', ADMIN.password);
    await press(driver, 'Sign in');
    await waitForScreen(driver, 'app', 30000);
    await shot(driver, context, appearance, 'signed-in-again');
    const events = await running.query(
      `select e.event from public.login_events e join public.profiles p on p.id = e.user_id
        where p.username = $1 order by e.created_at`,
      [ADMIN.username],
    );
    assert.deepEqual(events.map((e) => e.event), ['success', 'logout', 'success'], 'the sign-ins are recorded');
  } finally {
    await driver.stop();
  }
}

async function setUpOwnServer(context, appearance, { wrongKeyFirst }) {
  await withServerToSetUp(async (running, serviceKey) => {
    const user = makeUser(appearance);
    const driver = await launchForSetup(context, user, running);
    try {
      await waitForScreen(driver, 'first_start');
      await shot(driver, context, appearance, '0-first-start');
      await press(driver, 'Set up a new company server');
      await waitForScreen(driver, 'setup');

      await waitForWizardPage(driver, 1);
      await chooseOption(driver, 'Company’s own server');
      await shot(driver, context, appearance, '1-kind');
      await chooseKindAndStart(driver, 'Company’s own server');

      let button = 'Install the server';
      if (wrongKeyFirst) {
        // A key the server does not take: the run stops at its first step and
        // the page leads back to the server's page.
        await enterServer(driver, context, appearance, running, `${serviceKey}-old`, { screenshots: false });
        const events = await install(driver, button);
        assert.deepEqual(
          events.map((e) => `${e.message.step}:${e.message.status}`),
          ['connect:active', 'connect:failed'],
        );
        assert.match(await pageText(driver), /Your server did not accept the service key\./);
        await shot(driver, context, appearance, '4-key-refused');
        await press(driver, 'Change the server');
        button = 'Start again';
      }
      await enterServer(driver, context, appearance, running, serviceKey);
      await shot(driver, context, appearance, '4-install');

      const events = await install(driver, button);
      assertRunShown(events, await installRows(driver));
      await waitForText(driver, 'the installed banner', /The company server is installed/);
      await shot(driver, context, appearance, '4-installed');
      await assertServerInstalled(running);

      await press(driver, 'Continue');
      await createAdministrator(driver, context, appearance, running);
    } finally {
      await driver.stop();
    }
    await assertRestartAndSignIn(context, user, running, appearance);
  });
}

export const journeys = [
  {
    name: 'set-up: a company’s own server, installed and its first Administrator signed in at home (light)',
    run: (context) => setUpOwnServer(context, 'light', { wrongKeyFirst: false }),
  },
  {
    name: 'set-up: a refused service key leads back to the server page, then the set-up finishes (dark)',
    run: (context) => setUpOwnServer(context, 'dark', { wrongKeyFirst: true }),
  },
];
