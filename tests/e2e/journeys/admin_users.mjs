// The Admin's people and routes on the real app against the server bundle on
// the platform stand-in, with loopback doubles of the AI providers: QA's route
// set to OpenAI in AI Models & API Keys, a user created in QA / QC /
// Validation (a Level-2 password equal to the password refused first), her
// question on a second app instance answered through that route, and her
// account disabled from Admin Settings while she is signed in.
import { waitForChannel, withCompanyServer } from '../company_server.mjs';
import { ask, waitForStatus } from '../chat_support.mjs';
import {
  assert,
  fillIn,
  openSection,
  pressIn,
  pressWithin,
  saveScreenshot,
  signInAdministrator,
  waitForPageText,
  withScreenshotOnFailure,
} from '../admin_support.mjs';
import { makeUser } from '../harness.mjs';
import { connectAndSignIn, pageText, press, waitForScreen } from '../signin_support.mjs';

const MEERA = { username: 'meera.iyer', displayName: 'Meera Iyer', password: 'Validation2024', level2Password: 'Uploads2024x' };
const QA_MODEL = 'gpt-qa-validation';

async function routeQualityToOpenAi(driver, context, running, appearance) {
  await openSection(driver, 'A3');
  await pressWithin(driver, 'tr[data-domain-id="QQV"]', 'Set');
  await fillIn(driver, 'Provider key', running.providerIds.openai);
  await fillIn(driver, 'Model', 'Other model id…');
  await fillIn(driver, 'Model id', QA_MODEL);
  await fillIn(driver, 'Temperature (optional)', '0.555');
  await pressIn(driver, 'Save route');
  await waitForPageText(driver, /at most 2 decimals|two decimals/i);
  const [none] = await running.query("select count(*)::int as n from public.ai_routes where scope = 'domain'");
  assert.equal(none.n, 0, 'a temperature with three decimals is refused before anything is sent');
  await fillIn(driver, 'Temperature (optional)', '0.2');
  await saveScreenshot(driver, context, `admin-route-dialog-${appearance}`);
  await pressIn(driver, 'Save route');
  await driver.waitFor('the QA route', async () => {
    const rows = await running.query("select model, temperature::float8 as t from public.ai_routes where scope = 'domain' and scope_id = 'QQV'");
    return rows.length === 1 && rows[0].model === QA_MODEL && rows[0].t === 0.2;
  }, 30000);
  await waitForPageText(driver, new RegExp(`openai key \\(OpenAI\\) · ${QA_MODEL}`));
}

async function createUser(driver, context, running, appearance) {
  await openSection(driver, 'A2');
  await pressWithin(driver, 'li[data-domain-id="QQV"]', 'Users');
  await waitForPageText(driver, 'Users in QA / QC / Validation');
  await press(driver, 'Add user');
  await fillIn(driver, 'Username', 'Meera.Iyer');
  await fillIn(driver, 'Display name', MEERA.displayName);
  await fillIn(driver, 'Password', MEERA.password);
  await fillIn(driver, 'Level-2 password', MEERA.password);
  await pressIn(driver, 'Create user');
  await waitForPageText(driver, 'The Level-2 password must be different from the password.');
  const [none] = await running.query('select count(*)::int as n from public.profiles where username = $1', [MEERA.username]);
  assert.equal(none.n, 0, 'a Level-2 password equal to the password is refused before anything is sent');

  await fillIn(driver, 'Level-2 password', MEERA.level2Password);
  await saveScreenshot(driver, context, `admin-add-user-${appearance}`);
  await pressIn(driver, 'Create user');
  await waitForPageText(driver, `User ${MEERA.username} created.`);
  await driver.waitFor('her row', () => driver.execute(`return !!document.querySelector('tr[data-username="${MEERA.username}"]');`));
  const [meera] = await running.query('select id, role, domain_id from public.profiles where username = $1', [MEERA.username]);
  assert.deepEqual({ role: meera.role, domain: meera.domain_id }, { role: 'user', domain: 'QQV' });
  const [created] = await running.query("select count(*)::int as n from public.admin_actions where target_id = $1", [meera.id]);
  assert.ok(created.n >= 1, 'the creation is in the admin record');
  await saveScreenshot(driver, context, `admin-users-${appearance}`);
  return meera.id;
}

async function askAsMeera(context, running, appearance) {
  const driver = await connectAndSignIn(context, running, appearance, makeUser(appearance), MEERA, { shots: `admin-meera-${appearance}` });
  try {
    await press(driver, 'Chat');
    running.providers.doubles.openai.script({ chunks: ['Cleaning validation covers ', 'MACO limits and swab recovery.'], inputTokens: 300, outputTokens: 40 });
    await ask(driver, 'What belongs in a cleaning validation protocol?');
    await waitForStatus(driver, 'Answer ready.');
    assert.match(await pageText(driver), /MACO limits and swab recovery\./);
    const asked = running.providers.doubles.openai.requests.filter((r) => r.stream);
    assert.equal(asked.at(-1)?.model, QA_MODEL, 'the question went to the route the Administrator set');
    assert.equal(running.providers.doubles.anthropic.requests.filter((r) => r.stream).length, 0, 'the default route answered nothing');
    await saveScreenshot(driver, context, `admin-meera-answer-${appearance}`);
    return driver;
  } catch (error) {
    await driver.stop();
    throw error;
  }
}

async function disable(driver, context, running, appearance, meeraId, meeraDriver) {
  await waitForChannel(running, `user:${meeraId}`);
  await pressWithin(driver, `tr[data-username="${MEERA.username}"]`, 'Disable');
  await pressIn(driver, 'Disable');
  await waitForPageText(driver, 'Please give a reason on one line');
  await fillIn(driver, 'Reason', 'Left the QA team');
  await saveScreenshot(driver, context, `admin-disable-${appearance}`);
  await pressIn(driver, 'Disable');
  await waitForScreen(meeraDriver, 'signin', 30000);
  await saveScreenshot(meeraDriver, context, `admin-meera-signed-out-${appearance}`);
  const [row] = await running.query('select disabled from public.profiles where id = $1', [meeraId]);
  assert.equal(row.disabled, true);
  const [recorded] = await running.query(
    "select reason from public.admin_actions where target_id = $1 and action like '%disable%'", [meeraId]);
  assert.equal(recorded?.reason, 'Left the QA team');
  await driver.waitFor('the Disabled chip', () =>
    driver.execute(`return !!document.querySelector('tr[data-username="${MEERA.username}"] [data-chip="Disabled"]');`), 30000);
  await saveScreenshot(driver, context, `admin-user-disabled-${appearance}`);
}

function usersJourney(appearance) {
  return {
    name: `admin: a user created in QA asks through the Administrator's route, then is disabled and signed out (${appearance})`,
    async run(context) {
      await withCompanyServer(async (running) => {
        const { driver } = await signInAdministrator(context, running, appearance, { shots: 'admin-users' });
        let meeraDriver = null;
        try {
          await withScreenshotOnFailure(driver, context, `admin-users-${appearance}`, async () => {
            await routeQualityToOpenAi(driver, context, running, appearance);
            const meeraId = await createUser(driver, context, running, appearance);
            meeraDriver = await askAsMeera(context, running, appearance);
            await disable(driver, context, running, appearance, meeraId, meeraDriver);
          });
        } finally {
          await meeraDriver?.stop();
          await driver.stop();
        }
      }, { providers: true });
    },
  };
}

export const journeys = [usersJourney('light'), usersJourney('dark')];
