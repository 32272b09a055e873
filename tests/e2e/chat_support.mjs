// What the chat journeys share: Asha of QA signed in on the chat screen, and
// asking, pressing and waiting the way a person does.
import { mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { createPerson } from '../../server/tests/support/company_server.ts';
import { makeUser, saveScreenshot, sleep } from './harness.mjs';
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

/** Types the question once the chat's question box is there (the screen loads when first opened), then sends it. */
export async function ask(driver, text) {
  await driver.waitFor('the question box', () =>
    driver.execute(
      `const input = document.querySelector('[data-testid="composer-input"]');
       if (!input) return false;
       input.focus();
       input.value = arguments[0];
       input.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
      [text],
    ),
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


/** The preview panel's text once it has prepared its file, or null while it prepares. */
export function previewText(driver) {
  return driver.execute(
    `const dock = document.querySelector('.preview-dock');
     if (!dock) return null;
     const text = dock.textContent;
     return /Preparing the|Downloading the file from your company server/.test(text) ? null : text;`,
  );
}

/** Waits for the preview panel to show its file; answers the panel's text. */
export async function waitForPreview(driver, timeoutMs = 60000) {
  let shown = null;
  await driver.waitFor('the prepared preview', async () => (shown = await previewText(driver)) !== null, timeoutMs);
  return shown;
}

/** Presses the preview's download button labelled `label` (the first one when not given). */
export function downloadFromPreview(driver, label) {
  return driver.waitFor(`the preview's download ${label ?? ''}`, () =>
    driver.execute(
      `const buttons = [...document.querySelectorAll('.preview-dock .preview-downloads__buttons button')];
       const button = arguments[0] ? buttons.find((b) => b.textContent.trim() === arguments[0]) : buttons[0];
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      [label ?? null],
    ),
  );
}

/** Waits for the app to save a file whose name ends in `extension` in `folder`; answers its path. */
export async function waitForFile(folder, extension, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const name = readdirSync(folder).find((f) => f.endsWith(extension) && !f.startsWith('.'));
    if (name) return join(folder, name);
    await sleep(200);
  }
  throw new Error(`no ${extension} file was saved in ${folder}`);
}

/**
 * Runs `work` with Asha on the chat screen (see `openChat`); a failure leaves a
 * screenshot named after `shots` and the page's console lines on stderr.
 */
export async function withChat(context, running, appearance, shots, work, args = []) {
  const chat = await openChat(context, running, appearance, shots, args);
  try {
    await work(chat);
  } catch (error) {
    await saveScreenshot(chat.driver, context, `${shots}-failed`, { check: false }).catch(() => undefined);
    throw error;
  } finally {
    await chat.driver.stop();
  }
}
