// Documents in the conversation on the real app against the server bundle on
// the platform stand-in: a Word document attached through the Upload Details
// dialog (reason, description, Level-2 password, the file picked through the
// host), sent to the company server's storage, checked and recorded, asked
// about, previewed and downloaded again; a 300 MiB PDF sent resumably through
// a lost connection, previewed through the host's cache and downloaded from
// it; macro workbooks refused; uploads locked after wrong Level-2 passwords.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  ask, byTestId, clickTestId, downloadFromPreview, previewText, waitForFile, waitForPreview, waitForStatus, waitForText, withChat,
} from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { pdfOfSize, wordDocument, workbook } from '../documents.mjs';
import { assert, saveScreenshot } from '../harness.mjs';
import { fill, pageText, press } from '../signin_support.mjs';
import { openDialog, pick, previewAttachment, sha256Of, withPickFolder } from '../upload_support.mjs';

const MiB = 1_048_576;

async function attachAndAsk(context, appearance) {
  await withCompanyServer(async (running) => {
    await withPickFolder(context, running, appearance, `upload-signin-${appearance}`, async ({ driver, asha, files, saveTo }) => {
      const document = wordDocument(files, 'SOP-QA-014 Line clearance',
        'Line clearance before packaging\n\nRemove all materials of the previous batch.\nRecord the check in the line clearance log.\n');
      await openDialog(driver, {
        reason: 'Review before the line clearance audit',
        description: 'SOP for line clearance before packaging',
        password: asha.level2Password,
      });
      await pick(driver, files, document);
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

      await previewAttachment(driver);
      await waitForPreview(driver);
      await driver.waitFor('the Word preview drawn', () => driver.execute(
        `const frame = document.querySelector('.preview-dock iframe');
         return !!frame && /Remove all materials of the previous batch/.test(frame.contentDocument?.body?.textContent ?? '');`));
      assert.match(await previewText(driver), /Uploaded Word document/);
      await saveScreenshot(driver, context, `preview-upload-docx-${appearance}`);
      await downloadMatches(driver, running, saveTo, document, '.docx');
      await saveScreenshot(driver, context, `preview-upload-saved-${appearance}`);
    });
  }, { providers: true });
}

/** Downloads the previewed upload; checks the saved file is the original and that the download is recorded. */
async function downloadMatches(driver, running, saveTo, original, extension, timeoutMs = 30000) {
  await downloadFromPreview(driver);
  const saved = await waitForFile(saveTo, extension, timeoutMs);
  await waitForText(driver, /Saved: /, timeoutMs);
  const expected = await sha256Of(original);
  assert.equal(await sha256Of(saved), expected, 'the downloaded file is byte for byte the uploaded one');
  const [logged] = await running.query('select prompt_id, export_type, sha256 from public.export_log order by created_at desc limit 1');
  assert.deepEqual(logged, { prompt_id: null, export_type: extension.slice(1), sha256: expected }, 'the download is recorded without a question');
}

/** The percentage the dialog shows for the sending stage, or null in another stage. */
async function sendingPercent(driver) {
  const match = /Sending the file to your company server… (\d+) %/.exec(await pageText(driver));
  return match ? Number(match[1]) : null;
}

async function largeResumable(context) {
  const appearance = 'light';
  await withCompanyServer(async (running) => {
    await running.query('update private.tenant_settings set upload_max_mb = 400');
    await withPickFolder(context, running, appearance, 'upload-large-signin', async ({ driver, asha, files, saveTo }) => {
      const path = pdfOfSize(join(files, 'BMR B-2291 batch record.pdf'), 300 * MiB, [
        'Batch manufacturing record B-2291',
        'Granulation: end point reached at 14 minutes',
      ]);
      const expected = await sha256Of(path);
      await openDialog(driver, {
        reason: 'Batch record review before release',
        description: 'Executed batch manufacturing record of batch B-2291',
        password: asha.level2Password,
      });
      await pick(driver, files, path);
      await driver.waitFor('the checked file', () => pageText(driver).then((t) => t.includes('300.0 MB')), 120000);
      await press(driver, 'ENTER');

      // Once a part of the file has gone, the next piece's connection is cut after 1 MiB.
      await driver.waitFor('the upload under way', async () => ((await sendingPercent(driver)) ?? 0) >= 20, 180000);
      await saveScreenshot(driver, context, 'upload-large-sending-light');
      running.platform.storageFaults.dropNextPatchAfter(MiB);
      await driver.waitFor('the server checking the file', () => pageText(driver).then((t) => t.includes('checking the file’s fingerprint')), 300000);
      await saveScreenshot(driver, context, 'upload-large-verifying-light');
      await driver.waitFor('the attached file', () => byTestId(driver, 'attachment-chip'), 300000);
      await saveScreenshot(driver, context, 'upload-large-attached-light');

      const faults = running.platform.storageFaults;
      assert.equal(faults.dropsPlayed, 1, 'the connection was cut once');
      const methods = faults.resumableMethods.filter((m) => m !== 'OPTIONS');
      assert.equal(methods.filter((m) => m === 'POST').length, 1, `the upload resumed instead of starting again: ${methods.join(' ')}`);
      const afterDrop = methods.slice(methods.indexOf('HEAD'));
      assert.ok(methods.includes('HEAD') && afterDrop[1] === 'PATCH', `after the cut the app asked the offset, then went on: ${methods.join(' ')}`);

      const [logged] = await running.query('select size_bytes::bigint as size, sha256 from public.upload_log where user_id = $1', [asha.id]);
      assert.equal(Number(logged.size), 300 * MiB);
      assert.equal(logged.sha256, expected, 'the server recorded the fingerprint of the whole file');

      running.providers.doubles.anthropic.script({ chunks: ['Granulation reached its end point at 14 minutes.'] });
      await ask(driver, 'When did granulation reach its end point?');
      await waitForStatus(driver, 'Answer ready.', 60000);
      const sent = JSON.stringify(running.providers.doubles.anthropic.requests.at(-1).body);
      assert.match(sent, /end point reached at 14 minutes/, `the PDF text went with the question: ${sent.slice(0, 1500)}`);

      // The preview reads it through the host's cache, a range at a time; the download comes from that copy.
      await previewAttachment(driver);
      await driver.waitFor('the download into the cache under way', () => driver.execute(
        `return /Downloading the file from your company server for the preview… \\d+ %/.test(document.querySelector('.preview-dock')?.textContent ?? '');`),
        60000);
      await saveScreenshot(driver, context, 'preview-upload-large-downloading-light');
      await driver.waitFor('the first page drawn', () => driver.execute(
        `const dock = document.querySelector('.preview-dock');
         const canvas = dock?.querySelector('canvas');
         return !!canvas && canvas.width > 0 && /Page 1 of 2/.test(dock.textContent) && !/Drawing page|Opening the PDF|Downloading the file/.test(dock.textContent);`),
        300000);
      assert.match(await previewText(driver), /Uploaded PDF/);
      await saveScreenshot(driver, context, 'preview-upload-large-pdf-light');
      await downloadMatches(driver, running, saveTo, path, '.pdf', 300000);
    });
  }, { providers: true, storage: { fileSizeLimitBytes: 1024 * MiB } });
}

async function macroWorkbooks(context) {
  await withCompanyServer(async (running) => {
    await withPickFolder(context, running, 'dark', 'upload-macro-signin', async ({ driver, files }) => {
      await openDialog(driver, { reason: 'Check the yield calculation', description: 'Yield workbook of batch B-2291' });
      const cases = [
        { file: workbook(join(files, 'Yields B-2291.xlsx'), { macros: true }), message: /This file is not a real Excel \(\.xlsx\) file, or it contains macros, so it cannot be uploaded\./ },
        { file: workbook(join(files, 'Yields B-2291.xlsm'), { macros: true }), message: /Macro files \(such as \.xlsm, \.docm, \.pptm\) and programs cannot be uploaded\./ },
      ];
      for (const { file, message } of cases) {
        await pick(driver, files, file);
        await waitForText(driver, message);
        await saveScreenshot(driver, context, `upload-macro-refused-${file.endsWith('m') ? 'xlsm' : 'xlsx'}-dark`);
        assert.ok(!(await pageText(driver)).includes('Yields B-2291.xls'), 'no refused file stays chosen');
      }
      const [uploads] = await running.query('select count(*)::int as n from public.upload_log');
      assert.equal(uploads.n, 0);
      const [stored] = await running.query("select count(*)::int as n from storage.objects where bucket_id = 'uploads'");
      assert.equal(stored.n, 0, 'nothing reached storage');
    });
  });
}

async function level2Lockout(context, appearance) {
  await withCompanyServer(async (running) => {
    await withPickFolder(context, running, appearance, `upload-lock-signin-${appearance}`, async ({ driver, asha, files }) => {
      const path = join(files, 'Deviation DEV-118.txt');
      writeFileSync(path, 'Deviation DEV-118: temperature excursion in cold room 2 for 14 minutes.\n');
      await openDialog(driver, { reason: 'Summarise the deviation', description: 'Deviation report DEV-118' });
      await pick(driver, files, path);
      await driver.waitFor('the checked file', () => pageText(driver).then((t) => t.includes('Deviation DEV-118.txt')));
      for (const left of [4, 3, 2, 1]) {
        await fill(driver, 'Password Level-2', `Wrong password ${left}x`);
        await press(driver, 'ENTER');
        const wording = left === 1 ? '1 attempt is left' : `${left} attempts are left`;
        await waitForText(driver, new RegExp(`The Level-2 password is incorrect\\. ${wording} before uploads are locked\\.`));
        if (left === 2) await saveScreenshot(driver, context, `upload-level2-wrong-${appearance}`);
      }
      await fill(driver, 'Password Level-2', asha.level2Password.replace(/\d/, '0'));
      await press(driver, 'ENTER');
      await waitForText(driver, /Uploads are locked after 5 wrong Level-2 passwords\. Please contact your Administrator\./);
      const blocked = await driver.execute(
        `const field = [...document.querySelectorAll('input')].find((i) => i.labels?.[0]?.textContent?.includes('Password Level-2'));
         return !!field && field.disabled;`);
      assert.ok(blocked, 'the password field is blocked for the rest of the dialog');
      await saveScreenshot(driver, context, `upload-level2-locked-${appearance}`);

      const [locked] = await running.query("select count(*)::int as n from public.notifications where type = 'level2_locked'");
      assert.equal(locked.n, 1, 'the Administrators are told');
      const [events] = await running.query("select count(*) filter (where event = 'level2_fail')::int as fails, count(*) filter (where event = 'level2_locked')::int as locks from public.login_events where user_id = $1", [asha.id]);
      assert.deepEqual(events, { fails: 5, locks: 1 });

      // The right password no longer opens uploads, in a new dialog too.
      await press(driver, 'Cancel');
      await openDialog(driver, { reason: 'Summarise the deviation', description: 'Deviation report DEV-118', password: asha.level2Password });
      await pick(driver, files, path);
      await driver.waitFor('the checked file', () => pageText(driver).then((t) => t.includes('Deviation DEV-118.txt')));
      await press(driver, 'ENTER');
      await waitForText(driver, /Uploads are locked after 5 wrong Level-2 passwords/);
      const [uploads] = await running.query('select count(*)::int as n from public.upload_log');
      assert.equal(uploads.n, 0);
    });
  });
}

export const journeys = [
  { name: 'uploads: a Word document attached with its reason and Level-2 password, then asked about (light)', run: (c) => attachAndAsk(c, 'light') },
  { name: 'uploads: a Word document attached with its reason and Level-2 password, then asked about (dark)', run: (c) => attachAndAsk(c, 'dark') },
  { name: 'uploads: a 300 MiB PDF goes resumably through a lost connection and is asked about', run: largeResumable },
  { name: 'uploads: macro workbooks are refused before anything is sent', run: macroWorkbooks },
  { name: 'uploads: five wrong Level-2 passwords lock uploads (light)', run: (c) => level2Lockout(c, 'light') },
  { name: 'uploads: five wrong Level-2 passwords lock uploads (dark)', run: (c) => level2Lockout(c, 'dark') },
];
