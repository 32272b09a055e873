// What the Admin Settings journeys share: an Administrator signed in on a PC
// approved for Admin sign-in, opening a section, and filling in the open
// dialog (or a section) the way a person does.
import { createPerson } from '../../server/tests/support/company_server.ts';
import { assert, makeUser, saveScreenshot } from './harness.mjs';
import { connectAndSignIn, pageText, press } from './signin_support.mjs';

export const ADMIN = { username: 'priya', displayName: 'Priya Nair', password: 'Governance2024', level2Password: 'Level2Secret77', role: 'admin' };

/** Priya, the company's Admin, signed in at home on a PC approved for Admin sign-in. */
export async function signInAdministrator(context, running, appearance, { shots = 'admin-signin', args = [] } = {}) {
  const priya = await createPerson(running.server, ADMIN);
  const driver = await connectAndSignIn(context, running, appearance, makeUser(appearance), priya, {
    shots: `${shots}-${appearance}`,
    args,
    beforeSignIn: () => running.query('update public.devices set admin_login_allowed = true'),
  });
  return { driver, priya };
}

/** Opens Admin Settings on the section `code` and waits until it has loaded. */
export async function openSection(driver, code) {
  await driver.waitFor(`the section ${code}`, () =>
    driver.execute(
      `const code = arguments[0];
       let item = document.querySelector('[data-admin-nav="' + code + '"]');
       if (!item) {
         const nav = [...document.querySelectorAll('button.nav-link')].find((b) => b.textContent.trim() === 'Admin Settings');
         if (nav) nav.click();
         return false;
       }
       if (item.getAttribute('aria-current') !== 'page') { item.click(); return false; }
       const section = document.querySelector('[data-admin-section="' + code + '"]');
       return !!section && section.getAttribute('aria-busy') !== 'true';`,
      [code],
    ),
  );
}

/** The element that takes input now: the open dialog, else the page. */
const SCOPE = `const dialogs = [...document.querySelectorAll('[role="dialog"], [role="alertdialog"]')];
     const scope = dialogs.at(-1) ?? document;`;

/** Types into the field labelled `label` in the open dialog (or on the page). */
export async function fillIn(driver, label, value) {
  await driver.waitFor(`the field ${label}`, () =>
    driver.execute(
      `const [label, value] = arguments;
       ${SCOPE}
       const l = [...scope.querySelectorAll('label')].find((x) => x.textContent.replace(/\\s*\\*$/, '').trim() === label);
       const input = l && (l.htmlFor ? document.getElementById(l.htmlFor) : l.querySelector('input, textarea, select'));
       if (!input || input.disabled) return false;
       input.focus();
       if (input.tagName === 'SELECT') {
         const option = [...input.options].find((o) => o.textContent.trim() === value || o.value === value);
         if (!option) return false;
         input.value = option.value;
         input.dispatchEvent(new Event('change', { bubbles: true }));
         return true;
       }
       if (input.type === 'checkbox' || input.type === 'radio') {
         if (input.checked !== value) input.click();
         return true;
       }
       input.value = value;
       input.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
      [label, value],
    ),
  );
}

/** Presses the enabled button with this text in the open dialog (or on the page). */
export async function pressIn(driver, text) {
  await driver.waitFor(`the button ${text}`, () =>
    driver.execute(
      `${SCOPE}
       const b = [...scope.querySelectorAll('button')].find((x) => x.textContent.trim() === arguments[0] && !x.disabled);
       if (!b) return false;
       b.click();
       return true;`,
      [text],
    ),
  );
}

/** Presses the enabled button with this text inside the element matching `selector`. */
export async function pressWithin(driver, selector, text) {
  await driver.waitFor(`the button ${text} in ${selector}`, () =>
    driver.execute(
      `const [selector, text] = arguments;
       const root = [...document.querySelectorAll(selector)].at(-1);
       const b = root && [...root.querySelectorAll('button')].find((x) => x.textContent.trim() === text && !x.disabled);
       if (!b) return false;
       b.click();
       return true;`,
      [selector, text],
    ),
  );
}

/** Whether a dialog is open. */
export function dialogOpen(driver) {
  return driver.execute(`return !!document.querySelector('[role="dialog"], [role="alertdialog"]');`);
}

/** Waits until the page shows `text` (a string or a pattern). */
export function waitForPageText(driver, text, timeoutMs = 30000) {
  const matches = (t) => (typeof text === 'string' ? t.includes(text) : text.test(t));
  return driver.waitFor(`the text ${text}`, () => pageText(driver).then(matches), timeoutMs);
}

/** The text of the element matching `selector`, or null. */
export function textOf(driver, selector) {
  return driver.execute(`return document.querySelector(arguments[0])?.innerText ?? null;`, [selector]);
}

/** Runs `work`; a failure leaves a screenshot named `shots-failed` first. */
export async function withScreenshotOnFailure(driver, context, shots, work) {
  try {
    await work();
  } catch (error) {
    await saveScreenshot(driver, context, `${shots}-failed`, { check: false }).catch(() => undefined);
    const text = await pageText(driver).catch(() => '');
    console.error(`page text at failure:\n${String(text).slice(0, 3000)}`);
    throw error;
  }
}

export { assert, press, saveScreenshot };
