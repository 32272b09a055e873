// Documents in the conversation on the real app against the server bundle on
// the platform stand-in: a Word document attached through the Upload Details
// dialog (reason, description, Level-2 password, the file picked through the
// host), sent to the company server's storage, checked and recorded, then
// asked about.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { ask, byTestId, clickTestId, openChat, waitForStatus } from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { assert, saveScreenshot } from '../harness.mjs';
import { fill, pageText, press } from '../signin_support.mjs';

/** A small Word document, made from text by LibreOffice. */
function wordDocument(folder) {
  const text = join(folder, 'SOP-QA-014 Line clearance.txt');
  writeFileSync(text, 'Line clearance before packaging\n\nRemove all materials of the previous batch.\nRecord the check in the line clearance log.\n');
  execFileSync('soffice', ['--headless', `-env:UserInstallation=file://${folder}/profile`, '--convert-to', 'docx', '--outdir', folder, text],
    { stdio: 'ignore', timeout: 120000 });
  return join(folder, 'SOP-QA-014 Line clearance.docx');
}

async function attachAndAsk(context, appearance) {
  await withCompanyServer(async (running) => {
    const files = mkdtempSync(join(tmpdir(), 'corvane-pick-'));
    const document = wordDocument(files);
    const { driver, asha } = await openChat(context, running, appearance, `upload-signin-${appearance}`, ['--pick-from', files]);
    try {
      await clickTestId(driver, 'attach');
      await driver.waitFor('the Upload Details dialog', () => pageText(driver).then((t) => t.includes('Upload Details')));
      await fill(driver, 'Reason for upload', 'Review before the line clearance audit');
      await fill(driver, 'Upload file content description', 'SOP for line clearance before packaging');
      await fill(driver, 'Password Level-2', asha.level2Password);
      writeFileSync(join(files, 'pick'), document);
      await press(driver, 'Choose file');
      try {
        await driver.waitFor('the checked file', () => pageText(driver).then((t) => t.includes('SOP-QA-014 Line clearance.docx')));
      } catch (error) {
        await saveScreenshot(driver, context, `upload-failed-${appearance}`);
        throw error;
      }
      await saveScreenshot(driver, context, `upload-dialog-${appearance}`);
      await press(driver, 'ENTER');
      await driver.waitFor('the attached file', () => byTestId(driver, 'attachment-chip'), 60000);
      assert.match(await pageText(driver), /File attached\. Your Administrator has been notified\./);
      await saveScreenshot(driver, context, `upload-attached-${appearance}`);

      const [logged] = await running.query('select file_name, reason, description, size_bytes::int from public.upload_log where user_id = $1', [asha.id]);
      assert.equal(logged?.file_name, 'SOP-QA-014 Line clearance.docx');
      assert.equal(logged.reason, 'Review before the line clearance audit');
      const [notified] = await running.query("select count(*)::int as n from public.notifications where type = 'upload'");
      assert.equal(notified.n, 1, 'the Administrators are told of the upload');

      running.providers.doubles.anthropic.script({ chunks: ['The SOP asks to remove all materials of the previous batch.'] });
      await ask(driver, 'What does the attached SOP ask for?');
      await waitForStatus(driver, 'Answer ready.');
      const [request] = running.providers.doubles.anthropic.requests;
      const sent = JSON.stringify(request.body);
      assert.match(sent, /SOP-QA-014 Line clearance\.docx/, 'the document goes with the question');
      assert.match(sent, /Remove all materials of the previous batch/, 'with the text read from it');
      await saveScreenshot(driver, context, `upload-answer-${appearance}`);
    } finally {
      await driver.stop();
    }
  }, { providers: true });
}

export const journeys = [
  { name: 'uploads: a Word document attached with its reason and Level-2 password, then asked about (light)', run: (c) => attachAndAsk(c, 'light') },
  { name: 'uploads: a Word document attached with its reason and Level-2 password, then asked about (dark)', run: (c) => attachAndAsk(c, 'dark') },
];
