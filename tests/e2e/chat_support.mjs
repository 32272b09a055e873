// What the chat journeys share: Asha of QA signed in on the chat screen, and
// asking, pressing and waiting the way a person does.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createPerson } from '../../server/tests/support/company_server.ts';
import { makeUser } from './harness.mjs';
import { connectAndSignIn, pageText, press } from './signin_support.mjs';

const COMPANY = 'Halden Pharma';

/** Asha of QA signed in on the chat screen; `saveTo` receives the files the app saves. */
export async function openChat(context, running, appearance, shots, args = []) {
  await running.query('update public.branding set company_name = $1', [COMPANY]);
  const asha = await createPerson(running.server, { username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
  const saveTo = mkdtempSync(join(tmpdir(), 'corvane-saved-'));
  const driver = await connectAndSignIn(context, running, appearance, makeUser(appearance), asha, {
    company: COMPANY, shots, args: ['--save-to', saveTo, ...args],
  });
  await press(driver, 'Chat');
  await driver.waitFor('the chat screen', () => byTestId(driver, 'composer-input'));
  return { driver, asha, saveTo };
}

export function byTestId(driver, id) {
  return driver.execute(`return !!document.querySelector('[data-testid="${id}"]');`);
}

export function clickTestId(driver, id) {
  return driver.waitFor(`the control ${id}`, () =>
    driver.execute(
      `const b = [...document.querySelectorAll('[data-testid="${id}"]')].filter((x) => !x.disabled).at(-1);
       if (!b) return false;
       b.click();
       return true;`,
    ),
  );
}

export async function ask(driver, text) {
  await driver.execute(
    `const input = document.querySelector('[data-testid="composer-input"]');
     input.focus();
     input.value = arguments[0];
     input.dispatchEvent(new Event('input', { bubbles: true }));`,
    [text],
  );
  await clickTestId(driver, 'send');
}

export const status = (driver) => driver.execute(`return document.querySelector('[data-testid="chat-status"]')?.textContent ?? '';`);

export function waitForStatus(driver, text, timeoutMs = 30000) {
  return driver.waitFor(`the status "${text}"`, () => status(driver).then((s) => s.includes(text)), timeoutMs);
}

export function waitForText(driver, pattern, timeoutMs = 30000) {
  return driver.waitFor(`the text ${pattern}`, () => pageText(driver).then((t) => pattern.test(t)), timeoutMs);
}

