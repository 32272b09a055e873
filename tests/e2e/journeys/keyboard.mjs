// The app by keys alone, as a person who uses no mouse does, on the real app
// against the server bundle on the platform stand-in: the PC connected with
// its code, a two-step sign-in, a question asked and stopped, a file attached
// through the Upload Details dialog, its preview opened and closed, and a user
// disabled with a reason in Admin Settings. After each step the focus is
// checked (its role and name, and that a person can see it), and every
// control used is announced with the name the screen shows.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createPerson, nowSeconds, registeredPc, totpCode } from '../../../server/tests/support/company_server.ts';
import { status, waitForPreview, waitForStatus } from '../chat_support.mjs';
import { connectionCode, withCompanyServer } from '../company_server.mjs';
import { wordDocument } from '../documents.mjs';
import { assert, makeUser, saveScreenshot } from '../harness.mjs';
import { expectFocus, focused, KEY, press, tabCycle, tabTo, typeText } from '../keyboard_support.mjs';
import { launchTrusting, pageText, waitForScreen } from '../signin_support.mjs';
import { enrolTotp } from './signin.mjs';

const COMPANY = 'Halden Pharma';
const PRIYA = {
  username: 'priya', displayName: 'Priya Nair', password: 'Governance2024', level2Password: 'Level2Secret77', role: 'admin', domainId: 'QQV',
};
const RAVI = { username: 'ravi', displayName: 'Ravi Menon', password: 'Packaging2024', domainId: 'QQV' };

const waitForText = (driver, pattern, timeoutMs = 30000) =>
  driver.waitFor(`the text ${pattern}`, () => pageText(driver).then((t) => pattern.test(t)), timeoutMs);

/** Tabs to the control and presses Enter on it. */
async function activate(driver, name, role = 'button') {
  await tabTo(driver, name, { role });
  await press(driver, KEY.enter);
}

async function connectAndSignIn(driver, context, running, appearance, secret) {
  await waitForScreen(driver, 'first_start');
  // The two ways to start are tabs: the arrow keys move between them.
  await tabTo(driver, 'Set up a server', { role: 'tab' });
  await press(driver, KEY.right);
  await expectFocus(driver, { role: 'tab', name: 'Connect this PC with a code' });
  await tabTo(driver, 'PC connection code', { role: 'textbox' });
  await typeText(driver, await connectionCode(running.server));
  await saveScreenshot(driver, context, `keyboard-connect-${appearance}`);
  await activate(driver, 'Connect this PC');
  await waitForScreen(driver, 'signin');
  await running.query('update public.devices set admin_login_allowed = true');

  await tabTo(driver, 'Username', { role: 'textbox' });
  await typeText(driver, PRIYA.username);
  await tabTo(driver, 'Password', { role: 'textbox' });
  await typeText(driver, PRIYA.password);
  await activate(driver, 'Sign in');

  await waitForScreen(driver, 'mfa', 30000);
  await tabTo(driver, '6-digit code', { role: 'textbox' });
  // A stale code first: refused, the field emptied and the focus still in it.
  await typeText(driver, totpCode(secret, nowSeconds() - 300));
  await press(driver, KEY.enter);
  await waitForText(driver, /That code is not correct/);
  await expectFocus(driver, { role: 'textbox', name: '6-digit code' });
  await saveScreenshot(driver, context, `keyboard-two-step-${appearance}`);
  await typeText(driver, totpCode(secret));
  await press(driver, KEY.enter);

  await waitForScreen(driver, 'notice', 30000);
  await activate(driver, 'I understand');
  await waitForScreen(driver, 'app');
}

async function askAndStop(driver, context, running, appearance) {
  await activate(driver, 'Chat');
  await driver.waitFor('the question box', () => driver.execute(`return !!document.querySelector('[data-testid="composer-input"]');`));
  // An Administrator chooses the domain to chat in first: typing picks the option.
  const domain = await tabTo(driver, 'Domain');
  const { role } = await focused(driver);
  // WebKit announces a closed list (a select) as a pop-up button.
  assert.ok(['combobox', 'button'].includes(role), `the domain list is announced as ${role}`);
  await typeText(driver, 'QA');
  await driver.waitFor('QA chosen', () => driver.execute('return arguments[0].selectedOptions[0]?.textContent.startsWith("QA");', [domain]));
  await tabTo(driver, 'Your question', { role: 'textbox' });
  const answer = Array.from({ length: 60 }, (_, i) => `- Step ${i + 1}: record, assess and review.\n`);
  running.providers.doubles.anthropic.script({ chunks: answer, chunkDelayMs: 300 });
  await typeText(driver, 'How do we handle a deviation found during batch review?');
  await press(driver, KEY.enter);
  await waitForText(driver, /Step 2: record/);
  await tabTo(driver, 'Stop', { role: 'button' });
  await saveScreenshot(driver, context, `keyboard-stop-${appearance}`);
  await press(driver, KEY.enter);
  await driver.waitFor('the stopped answer', () => status(driver).then((s) => !/being written/.test(s)));
  assert.doesNotMatch(await pageText(driver), /Step 60: record/, 'the answer stopped before its end');
  // Stop is gone with the answer it stopped: the focus goes back to the question box.
  await expectFocus(driver, { role: 'textbox', name: 'Your question' });
}

async function attachAndPreview(driver, context, appearance, files) {
  const document = wordDocument(files, 'SOP-QA-014 Line clearance', 'Line clearance before packaging\n\nRemove all materials of the previous batch.\n');
  await activate(driver, /^Attach a file/);
  await driver.waitFor('the Upload Details dialog', () => pageText(driver).then((t) => t.includes('Upload Details')));
  await expectFocus(driver, { role: 'textbox', name: 'Reason for upload' });
  await typeText(driver, 'Review before the line clearance audit');
  await tabTo(driver, 'Upload file content description', { role: 'textbox' });
  await typeText(driver, 'SOP for line clearance before packaging');
  await tabTo(driver, 'Password Level-2', { role: 'textbox' });
  await typeText(driver, PRIYA.level2Password);
  // The host's open panel answers the path written into the pick folder.
  writeFileSync(join(files, 'pick'), document);
  await activate(driver, 'Choose file');
  await waitForText(driver, /SOP-QA-014 Line clearance\.docx/);
  await driver.waitFor('the file checked', () => driver.execute(`return !document.querySelector('[data-testid="upload-checking"]');`));
  await expectFocus(driver, { role: 'button', name: 'Choose file' });
  // Tab stays inside the dialog, both ways.
  for (const backwards of [false, true]) {
    const met = await tabCycle(driver, 14, { backwards });
    assert.ok(met.every((f) => f.inside), `${backwards ? 'Shift+Tab' : 'Tab'} left the dialog: ${met.map((f) => `${f.inside ? '' : '(outside) '}${f.role} ${f.name}`).join(' → ')}`);
  }
  // As many presses back as forth lead back to where they started.
  await expectFocus(driver, { role: 'button', name: 'Choose file' });
  await saveScreenshot(driver, context, `keyboard-upload-${appearance}`);
  await activate(driver, 'ENTER');
  await driver.waitFor('the attached file', () => driver.execute(`return !!document.querySelector('[data-testid="attachment-chip"]');`), 60000);
  // The dialog gave the focus back to the button that opened it.
  await expectFocus(driver, { role: 'button', name: /^Attach a file/ });

  // The preview: opened from the chip, the focus moves into the panel; full
  // window and back with Escape; closed with its close button, the focus back
  // on the chip.
  await activate(driver, 'Preview', 'button');
  await waitForPreview(driver);
  await expectFocus(driver, { role: 'complementary', name: 'Document preview' });
  await saveScreenshot(driver, context, `keyboard-preview-${appearance}`);
  await activate(driver, 'Expand the preview to the full window');
  await driver.waitFor('the full window', () => driver.execute(`return !!document.querySelector('.preview-dock--expanded');`));
  await expectFocus(driver, { role: 'button', name: 'Restore the preview size' });
  await press(driver, KEY.escape);
  await driver.waitFor('the docked preview', () => driver.execute(`return !document.querySelector('.preview-dock--expanded');`));
  await expectFocus(driver, { role: 'button', name: 'Expand the preview to the full window' });
  await activate(driver, 'Close the preview');
  await driver.waitFor('the preview closed', () => driver.execute(`return !document.querySelector('.preview-dock');`));
  await expectFocus(driver, { role: 'button', name: 'Preview' });
}

async function disableWithReason(driver, context, running, appearance, ravi) {
  await activate(driver, 'Admin Settings');
  await activate(driver, /Users & Domains/);
  await waitForText(driver, /QA \/ QC \/ Validation/);
  await activate(driver, 'Show the users of QA / QC / Validation');
  await waitForText(driver, /Ravi Menon/);
  await activate(driver, /^Disable( ravi| Ravi Menon)?$/);
  await driver.waitFor('the reason dialog', () => driver.execute(`return !!document.querySelector('[role="dialog"], [role="alertdialog"]');`));
  await tabTo(driver, 'Reason', { role: 'textbox' });
  await typeText(driver, 'Left the QA team');
  await saveScreenshot(driver, context, `keyboard-disable-${appearance}`);
  await activate(driver, 'Disable');
  await driver.waitFor('Ravi disabled', async () => {
    const [row] = await running.query('select disabled from public.profiles where id = $1', [ravi.id]);
    return row.disabled === true;
  }, 30000);
  await driver.waitFor('the dialog closed', () => driver.execute(`return !document.querySelector('[role="dialog"], [role="alertdialog"]');`));
  const [recorded] = await running.query("select reason from public.admin_actions where target_id = $1 and action like '%disable%'", [ravi.id]);
  assert.equal(recorded?.reason, 'Left the QA team');
  // The focus came back to Ravi's row (the button that opened the dialog, which
  // now offers Enable), not lost to the page.
  await driver.waitFor('the Disabled chip', () =>
    driver.execute(`return !!document.querySelector('tr[data-username="ravi"] [data-chip="Disabled"]');`), 30000);
  const after = await focused(driver);
  assert.ok(
    await driver.execute(`return !!document.activeElement.closest('tr[data-username="ravi"]');`),
    `the focus left Ravi's row for ${after.role} ${JSON.stringify(after.name)}`,
  );
  await expectFocus(driver, after);
  await saveScreenshot(driver, context, `keyboard-disabled-${appearance}`);
}

function keyboardJourney(appearance) {
  return {
    name: `keyboard: connect, two-step sign-in, ask and stop, attach, preview, disable a user, by keys alone (${appearance})`,
    async run(context) {
      await withCompanyServer(async (running) => {
        await running.query('update public.branding set company_name = $1', [COMPANY]);
        const priya = await createPerson(running.server, PRIYA);
        const secret = await enrolTotp(running, await registeredPc(running.server), priya);
        const ravi = await createPerson(running.server, RAVI);
        const files = mkdtempSync(join(tmpdir(), 'corvane-pick-'));
        const saveTo = mkdtempSync(join(tmpdir(), 'corvane-saved-'));
        const driver = await launchTrusting(context, makeUser(appearance), running, ['--pick-from', files, '--save-to', saveTo]);
        try {
          await connectAndSignIn(driver, context, running, appearance, secret);
          await askAndStop(driver, context, running, appearance);
          await attachAndPreview(driver, context, appearance, files);
          await disableWithReason(driver, context, running, appearance, ravi);
        } catch (error) {
          await saveScreenshot(driver, context, `keyboard-failed-${appearance}`).catch(() => undefined);
          const where = await focused(driver).catch(() => null);
          console.error(`focus at failure: ${JSON.stringify(where)}`);
          throw error;
        } finally {
          await driver.releaseActions().catch(() => undefined);
          await driver.stop();
        }
      }, { providers: true });
    },
  };
}

export const journeys = [keyboardJourney('light'), keyboardJourney('dark')];
