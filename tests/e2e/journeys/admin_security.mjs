// The Admin's own account on the real app against the server bundle on the
// platform stand-in: an idle time-out longer than the maximum session refused
// before anything is sent; ten recovery codes generated with the Level-2
// password, shown once and kept only hashed; two-step sign-in switched on from
// the QR key, and the next sign-in asking for the 6-digit code.
import { nowSeconds, totpCode } from '../../../server/tests/support/company_server.ts';
import { withCompanyServer } from '../company_server.mjs';
import {
  ADMIN,
  assert,
  fillIn,
  openSection,
  pressIn,
  saveScreenshot,
  signInAdministrator,
  textOf,
  waitForPageText,
  withScreenshotOnFailure,
} from '../admin_support.mjs';
import { sleep } from '../harness.mjs';
import { fill, press, waitForScreen } from '../signin_support.mjs';

async function refuseLongIdleTimeout(driver, running) {
  await fillIn(driver, 'Sign out after inactivity (minutes)', '800');
  await fillIn(driver, 'Maximum session (hours)', '12');
  await pressIn(driver, 'Save security settings');
  await waitForPageText(driver, 'The idle timeout cannot be longer than the maximum session (720 minutes).');
  const [settings] = await running.query('select idle_timeout_min from private.tenant_settings');
  assert.equal(settings.idle_timeout_min, 15, 'nothing was saved');
  await fillIn(driver, 'Sign out after inactivity (minutes)', '15');
}

async function generateRecoveryCodes(driver, context, running, appearance, priya) {
  await waitForPageText(driver, 'No recovery codes yet.');
  await pressIn(driver, 'Generate recovery codes');
  await fillIn(driver, 'Your Level-2 password', ADMIN.level2Password);
  await pressIn(driver, 'Generate recovery codes');
  await waitForPageText(driver, 'Your new recovery codes');
  const codes = await driver.execute(`return [...document.querySelectorAll('[data-recovery-codes] code')].map((c) => c.textContent);`);
  assert.equal(codes.length, 10);
  for (const code of codes) assert.match(code, /^[A-Z0-9]{4}(-[A-Z0-9]{4}){3}$/);
  const done = () => driver.execute(
    `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Done')?.disabled ?? null;`);
  assert.equal(await done(), true, 'Done waits for the tick');
  await saveScreenshot(driver, context, `admin-recovery-codes-${appearance}`);
  await fillIn(driver, 'I have written down all ten codes.', true);
  await pressIn(driver, 'Done');
  await waitForPageText(driver, '10 of 10 recovery codes unused');

  const [stored] = await running.query(
    `select count(*)::int as rows,
            count(*) filter (where r.code_sha256 = any (select private.recovery_code_sha256($1, c) from unnest($2::text[]) c))::int as shown
       from private.recovery_codes r where r.user_id = $1 and r.used_at is null`,
    [priya.id, codes.map((code) => code.replace(/-/g, ''))]);
  assert.deepEqual(stored, { rows: 10, shown: 10 }, 'the server keeps the hashes of exactly the ten codes shown');
}

async function switchOnTwoStep(driver, context, running, appearance, priya) {
  assert.equal(await driver.execute(`return document.querySelector('[data-two-step]')?.dataset.twoStep ?? null;`), 'off');
  await pressIn(driver, 'Set up');
  await driver.waitFor('the QR picture and the key', () =>
    driver.execute(`return !!document.querySelector('img.admin-qr') && !!document.querySelector('.admin-secret');`), 30000);
  const qr = await driver.execute(`return document.querySelector('img.admin-qr').getAttribute('src');`);
  assert.match(qr, /^data:image\/svg\+xml;base64,/, 'the QR code is shown as an SVG picture');
  const secret = (await textOf(driver, '.admin-secret')).replace(/\s+/g, '');
  assert.match(secret, /^[A-Z2-7]{16,}$/);
  await saveScreenshot(driver, context, `admin-two-step-set-up-${appearance}`);

  await fillIn(driver, '6-digit code', totpCode(secret, nowSeconds() - 300));
  await pressIn(driver, 'Verify and switch on');
  await driver.waitFor('the refused code', () => driver.execute(
    `return !!document.querySelector('[role="dialog"] .banner, [role="dialog"] [role="alert"]');`), 30000);
  await fillIn(driver, '6-digit code', totpCode(secret));
  const verifiedAt = nowSeconds();
  await pressIn(driver, 'Verify and switch on');
  await waitForPageText(driver, 'Two-step sign-in is on. From your next sign-in you need the 6-digit code from your authenticator app.');
  await driver.waitFor('the card says On', () => driver.execute(`return document.querySelector('[data-two-step]')?.dataset.twoStep === 'on';`), 30000);
  const [recorded] = await running.query(
    "select count(*)::int as n from public.admin_actions where admin_id = $1 and action = 'users.mfa_enrolled'", [priya.id]);
  assert.equal(recorded.n, 1, 'the new authenticator is recorded');
  await saveScreenshot(driver, context, `admin-two-step-on-${appearance}`);
  return { secret, verifiedAt };
}

/** Signs out and in again; the second step asks for a code of a half-minute not used yet. */
async function signInWithCode(driver, context, appearance, { secret, verifiedAt }) {
  await driver.execute(`document.querySelector('[aria-label^="User menu for"]').click();`);
  await press(driver, 'Sign out');
  await waitForScreen(driver, 'signin', 30000);
  await fill(driver, 'Username', ADMIN.username);
  await fill(driver, 'Password', ADMIN.password);
  await press(driver, 'Sign in');
  await waitForScreen(driver, 'mfa', 30000);
  await saveScreenshot(driver, context, `admin-two-step-code-${appearance}`);
  const wait = (Math.floor(verifiedAt / 30) + 1) * 30 - nowSeconds();
  if (wait > 0) await sleep(wait * 1000 + 500);
  await fill(driver, '6-digit code', totpCode(secret));
  await press(driver, 'Verify');
  await driver.waitFor('signed in again', async () => {
    const screen = await driver.execute("return document.querySelector('[data-screen]')?.dataset.screen ?? null;");
    if (screen === 'notice') await press(driver, 'I understand');
    return screen === 'app';
  }, 30000);
  await openSection(driver, 'A9');
  await driver.waitFor('two-step sign-in on', () => driver.execute(`return document.querySelector('[data-two-step]')?.dataset.twoStep === 'on';`), 30000);
  await waitForPageText(driver, /10 of 10 recovery codes unused/);
  await saveScreenshot(driver, context, `admin-security-${appearance}`);
}

function securityJourney(appearance) {
  return {
    name: `admin: recovery codes shown once and two-step sign-in switched on, then asked at the next sign-in (${appearance})`,
    async run(context) {
      await withCompanyServer(async (running) => {
        const { driver, priya } = await signInAdministrator(context, running, appearance, { shots: 'admin-security' });
        try {
          await withScreenshotOnFailure(driver, context, `admin-security-${appearance}`, async () => {
            await openSection(driver, 'A9');
            await refuseLongIdleTimeout(driver, running);
            await generateRecoveryCodes(driver, context, running, appearance, priya);
            const factor = await switchOnTwoStep(driver, context, running, appearance, priya);
            await signInWithCode(driver, context, appearance, factor);
          });
        } finally {
          await driver.stop();
        }
      });
    },
  };
}

export const journeys = [securityJourney('light'), securityJourney('dark')];
