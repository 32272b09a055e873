// What the upload journeys share: Asha on the chat screen with a folder the
// host's open panel picks from, the Upload Details dialog filled the way a
// person does, and the attachment's preview.
import { createHash } from 'node:crypto';
import { createReadStream, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { clickTestId, withChat } from './chat_support.mjs';
import { fill, pageText, press } from './signin_support.mjs';

export async function sha256Of(path) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest('hex');
}

/** Opens the Upload Details dialog and fills its fields. */
export async function openDialog(driver, { reason, description, password }) {
  await clickTestId(driver, 'attach');
  await driver.waitFor('the Upload Details dialog', () => pageText(driver).then((t) => t.includes('Upload Details')));
  await fill(driver, 'Reason for upload', reason);
  await fill(driver, 'Upload file content description', description);
  if (password !== undefined) await fill(driver, 'Password Level-2', password);
}

/** Picks `path` in the host's open panel (the app was started with --pick-from `folder`). */
export async function pick(driver, folder, path) {
  writeFileSync(join(folder, 'pick'), path);
  await press(driver, 'Choose file');
}

export async function withPickFolder(context, running, appearance, shots, work) {
  const files = mkdtempSync(join(tmpdir(), 'corvane-pick-'));
  await withChat(context, running, appearance, shots, (chat) => work({ ...chat, files }), ['--pick-from', files]);
}

/** Opens the preview of the attachment whose chip names `name` (the first one without it). */
export function previewAttachment(driver, name = '') {
  return driver.waitFor(`the Preview button of the attachment ${name}`, () => driver.execute(
    `const chip = [...document.querySelectorAll('[data-testid="attachment-chip"]')].find((c) => c.textContent.includes(arguments[0]));
     const button = chip && [...chip.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Preview');
     if (!button) return false;
     button.focus();
     button.click();
     return true;`, [name]));
}

/** Attaches `path` through the dialog with Asha's Level-2 password; waits for its chip. */
export async function attach(driver, folder, path, person) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  await openDialog(driver, { reason: 'Review before the audit', description: `The file ${name}`.slice(0, 200), password: person.level2Password });
  await pick(driver, folder, path);
  await driver.waitFor('the checked file', () => pageText(driver).then((t) => t.includes(name)));
  await press(driver, 'ENTER');
  await driver.waitFor(`the attached ${name}`, () => driver.execute(
    `return [...document.querySelectorAll('[data-testid="attachment-chip"]')].some((c) => c.textContent.includes(arguments[0]));`, [name]), 60000);
}
