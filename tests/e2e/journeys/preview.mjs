// The preview panel on the real app against the server bundle on the platform
// stand-in: a file made from an answer in each of its views, its download
// recorded with the question it answers; uploaded text and pictures, and an
// upload whose stored bytes changed, which is never shown; the panel's
// full-window mode, its keys and closing.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

import { SAMPLE_DESCRIPTIONS } from '../../../ui/documents/export/samples.ts';
import { makePng } from '../../../ui/documents/export/test_fixtures.ts';
import {
  clickTestId, downloadFromPreview, previewText, waitForFile, waitForPreview, waitForStatus, waitForText, withChat,
} from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { hostileWordDocument } from '../documents.mjs';
import { assert, saveScreenshot } from '../harness.mjs';
import { fill, press } from '../signin_support.mjs';
import { attach, previewAttachment, withPickFolder } from '../upload_support.mjs';

/** What each view must show once drawn, checked in the page. */
const VIEWS = [
  { type: 'docx', kind: 'Word document', extension: '.docx',
    drawn: `const frame = dock.querySelector('iframe'); return !!frame && /Weekly checks/.test(frame.contentDocument?.body?.textContent ?? '');` },
  { type: 'pdf', kind: 'PDF document', extension: '.pdf',
    drawn: `const canvas = dock.querySelector('canvas'); return !!canvas && canvas.width > 0 && /Page 1 of/.test(dock.textContent) && !/Drawing page|Opening the PDF/.test(dock.textContent);` },
  { type: 'xlsx', kind: 'Excel workbook', extension: '.xlsx',
    drawn: `return /Seal leak check/.test(dock.textContent) && dock.querySelectorAll('td').length > 0;` },
  { type: 'pptx', kind: 'PowerPoint presentation', extension: '.pptx',
    drawn: `return /Slide 1/.test(dock.textContent);` },
  { type: 'chart', kind: 'Chart', extension: '.svg',
    drawn: `const picture = dock.querySelector('img'); return !!picture && picture.complete && picture.naturalWidth > 0;` },
  { type: 'diagram', kind: 'Drawing', extension: '.svg',
    drawn: `const picture = dock.querySelector('img'); return !!picture && picture.complete && picture.naturalWidth > 0;` },
  { type: 'email', kind: 'Email', extension: '.eml',
    drawn: `return /Subject/.test(dock.textContent) && /Download saves an \\.eml file/.test(dock.textContent);` },
];

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

/**
 * Asks for a file through Quick Create in a new chat, the answer carrying
 * `description`; waits until its file chip can be pressed.
 */
async function askForFile(driver, running, description) {
  running.providers.doubles.anthropic.script({
    chunks: [`Here is the ${description.type} file you asked for.\n`, `<<<FILE\n${JSON.stringify(description)}\nFILE>>>\n`],
  });
  await press(driver, 'New chat');
  await clickTestId(driver, 'quick-create-sop');
  await fill(driver, 'Equipment or process', 'P-101 purified water pump maintenance');
  await clickTestId(driver, 'quick-create-start');
  await waitForStatus(driver, 'Answer ready.');
  await driver.waitFor('the answer’s file chip', () =>
    driver.execute(`return [...document.querySelectorAll('[data-testid="export-chip"]')].some((b) => !b.disabled);`));
}

async function answerViews(context, appearance) {
  await withCompanyServer(async (running) => {
    await withChat(context, running, appearance, `preview-signin-${appearance}`, async ({ driver, saveTo }) => {
      for (const view of VIEWS) {
        await askForFile(driver, running, SAMPLE_DESCRIPTIONS[view.type]);
        await clickTestId(driver, 'export-chip');
        const shown = await waitForPreview(driver);
        assert.match(shown, new RegExp(view.kind), `the panel names the ${view.type} file's kind`);
        await driver.waitFor(`the ${view.type} view drawn`, () =>
          driver.execute(`const dock = document.querySelector('.preview-dock'); if (!dock) return false; ${view.drawn}`), 60000);
        await saveScreenshot(driver, context, `preview-answer-${view.type}-${appearance}`);
        if (view.type !== 'xlsx') continue;

        // The workbook's download is recorded with the question it answers.
        await downloadFromPreview(driver);
        const saved = await waitForFile(saveTo, '.xlsx');
        await waitForText(driver, /Saved: .*\.xlsx/);
        const [logged] = await running.query(
          "select e.sha256, p.prompt_text as question from public.export_log e join public.prompt_log p on p.id = e.prompt_id where e.export_type = 'xlsx'");
        assert.ok(logged, 'the download is recorded with its question');
        assert.equal(logged.sha256, sha256(readFileSync(saved)), 'the recorded fingerprint is the saved file’s');
        assert.match(logged.question, /P-101 purified water pump maintenance/);
      }
    });
  }, { providers: true });
}

async function panelControls(context) {
  await withCompanyServer(async (running) => {
    await withChat(context, running, 'light', 'preview-controls-signin', async ({ driver }) => {
      await askForFile(driver, running, SAMPLE_DESCRIPTIONS.docx);
      // As a person does: the chip takes the focus, then is pressed.
      await driver.execute(`const chip = document.querySelector('[data-testid="export-chip"]'); chip.focus(); chip.click();`);
      await waitForPreview(driver);
      const width = () => driver.execute(`return Math.round(document.querySelector('.preview-dock').getBoundingClientRect().width);`);
      const windowWidth = await driver.execute('return window.innerWidth;');
      assert.equal(await width(), Math.round(windowWidth / 2), 'the panel opens at half the window');
      assert.ok(await driver.execute(`return document.querySelector('.preview-dock').contains(document.activeElement);`), 'focus moves into the panel');

      const key = (name) => driver.execute(
        `const separator = document.querySelector('.preview-dock [role="separator"]');
         separator.focus();
         separator.dispatchEvent(new KeyboardEvent('keydown', { key: arguments[0], bubbles: true }));`, [name]);
      await key('End');
      await driver.waitFor('the narrowest panel', () => width().then((w) => w === 360));
      await key('ArrowLeft');
      await driver.waitFor('a wider panel', () => width().then((w) => w === 392));
      await key('Home');
      await driver.waitFor('the widest panel', () => width().then((w) => w === Math.max(360, windowWidth - 600)));

      await driver.execute(`document.querySelector('.preview-dock [aria-label="Expand the preview to the full window"]').click();`);
      await driver.waitFor('the full-window panel', () => width().then((w) => w === windowWidth));
      await saveScreenshot(driver, context, 'preview-full-window-light');
      await driver.execute(`document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));`);
      await driver.waitFor('the panel back at its width', () => width().then((w) => w === Math.max(360, windowWidth - 600)));

      await driver.execute(`document.querySelector('.preview-dock [aria-label="Close the preview"]').click();`);
      await driver.waitFor('the panel closed', () => driver.execute(`return !document.querySelector('.preview-dock');`));
      assert.ok(await driver.execute(`return document.activeElement?.dataset?.testid === 'export-chip';`), 'focus goes back to the chip');
    });
  }, { providers: true });
}

const MISMATCH = 'This file does not match its upload record (the fingerprint check failed), so it is not shown. Please tell your Administrator.';

/** Replaces a stored upload's bytes with the server's secret key, as a fault on the server would. */
async function replaceStoredObject(running, storagePath, bytes) {
  const address = `${running.origin}/storage/v1/object/uploads/${storagePath.split('/').map(encodeURIComponent).join('/')}`;
  const answer = await fetch(address, {
    method: 'PUT',
    headers: { authorization: `Bearer ${running.platform.secretKey}`, apikey: running.platform.secretKey, 'x-upsert': 'true', 'content-type': 'text/plain' },
    body: bytes,
  });
  assert.equal(answer.status, 200, `the stored object was replaced: ${await answer.text()}`);
}

async function uploadedViews(context, appearance) {
  await withCompanyServer(async (running) => {
    await withPickFolder(context, running, appearance, `preview-uploads-signin-${appearance}`, async ({ driver, asha, files }) => {
      const lines = Array.from({ length: 400 }, (_, i) => `Pull ${i + 1}: 25 °C / 60 % RH, month ${i % 36}, assay within limits.`);
      const text = join(files, 'Stability pull schedule.txt');
      writeFileSync(text, `${lines.join('\n')}\n`);
      const picture = join(files, 'Balance B-12 label.png');
      writeFileSync(picture, makePng(320, 180));
      await attach(driver, files, text, asha);
      await attach(driver, files, picture, asha);

      await previewAttachment(driver, 'Stability pull schedule.txt');
      const shown = await waitForPreview(driver);
      assert.match(shown, /Uploaded text file/);
      assert.match(shown, /Pull 1: 25 °C \/ 60 % RH/);
      await saveScreenshot(driver, context, `preview-upload-text-${appearance}`);

      await previewAttachment(driver, 'Balance B-12 label.png');
      await driver.waitFor('the picture drawn', () => driver.execute(
        `const dock = document.querySelector('.preview-dock');
         const picture = dock?.querySelector('img');
         return /Uploaded image/.test(dock?.textContent ?? '') && !!picture && picture.complete && picture.naturalWidth === 320;`));
      await saveScreenshot(driver, context, `preview-upload-image-${appearance}`);

      // The stored text changes on the server: the panel refuses to show it and offers no download.
      const [row] = await running.query("select storage_path from public.upload_log where file_name = 'Stability pull schedule.txt'");
      await replaceStoredObject(running, row.storage_path, readFileSync(text, 'utf8').replace('Pull 1:', 'Pull X:'));
      await driver.execute(`document.querySelector('.preview-dock [aria-label="Close the preview"]').click();`);
      await previewAttachment(driver, 'Stability pull schedule.txt');
      await waitForPreview(driver);
      await driver.waitFor('the fingerprint refusal', () => previewText(driver).then((t) => t?.includes(MISMATCH)));
      const refused = await previewText(driver);
      assert.ok(!refused.includes('Pull X:') && !refused.includes('Pull 1:'), 'no text of the file is shown');
      assert.equal(await driver.execute(`return document.querySelectorAll('.preview-dock .preview-downloads__buttons button').length;`), 0,
        'nothing is offered for download');
      await saveScreenshot(driver, context, `preview-upload-mismatch-${appearance}`);
    });
  });
}

/** An HTTPS listener with the test run's certificate, which the window trusts; it records every request. */
async function watchedAddress() {
  const requests = [];
  const server = createServer({ cert: readFileSync(process.env.CORVANE_TEST_TLS_CERT), key: readFileSync(process.env.CORVANE_TEST_TLS_KEY) },
    (request, response) => {
      requests.push(request.url);
      response.writeHead(200, { 'content-type': 'image/png', 'access-control-allow-origin': '*' });
      response.end(makePng(8, 8));
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { address: `https://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function hostileWord(context) {
  const watched = await watchedAddress();
  try {
    await withCompanyServer(async (running) => {
      await withPickFolder(context, running, 'light', 'preview-hostile-signin', async ({ driver, asha, files }) => {
        const document = hostileWordDocument(join(files, 'Supplier audit report.docx'), watched.address);
        await attach(driver, files, document, asha);
        const title = await driver.execute('return document.title;');
        const page = await driver.execute('return location.href;');
        await previewAttachment(driver, 'Supplier audit report.docx');
        await waitForPreview(driver);
        await driver.waitFor('the Word preview drawn', () => driver.execute(
          `const frame = document.querySelector('.preview-dock iframe');
           return /Supplier audit report/.test(frame?.contentDocument?.body?.textContent ?? '');`));
        // A person clicks both links.
        await driver.execute(
          `for (const link of document.querySelector('.preview-dock iframe').contentDocument.querySelectorAll('a')) link.click();`);
        await new Promise((resolve) => setTimeout(resolve, 2000));
        await saveScreenshot(driver, context, 'preview-upload-hostile-light');

        assert.deepEqual(watched.requests, [], 'nothing in the document reached out');
        assert.equal(await driver.execute('return document.title;'), title, 'no script of the document ran');
        assert.equal(await driver.execute('return location.href;'), page, 'the app stayed on its page');
        const inFrame = await driver.execute(
          `const doc = document.querySelector('.preview-dock iframe').contentDocument;
           return { html: doc.documentElement.outerHTML, scripts: doc.querySelectorAll('script, iframe').length, chunk: doc.body.textContent.includes('Chunk text') };`);
        assert.equal(inFrame.scripts, 0);
        assert.equal(inFrame.chunk, false, 'the HTML chunk is not drawn');
        assert.ok(!inFrame.html.includes(watched.address) && !inFrame.html.includes('javascript'), 'no address of the document is left');

        // The watched address is reachable from the app: the page itself may fetch it.
        await driver.executeAsync(`const done = arguments[1]; fetch(arguments[0] + '/control').then(() => done(), () => done());`, [watched.address]);
        assert.deepEqual(watched.requests, ['/control'], 'the app can reach the watched address, so the silence above means something');
      });
    });
  } finally {
    await watched.close();
  }
}

export const journeys = [
  { name: 'preview: files made from answers in each view, the workbook downloaded and recorded (light)', run: (c) => answerViews(c, 'light') },
  { name: 'preview: files made from answers in each view, the workbook downloaded and recorded (dark)', run: (c) => answerViews(c, 'dark') },
  { name: 'preview: uploaded text and picture shown; an upload changed in storage is refused (light)', run: (c) => uploadedViews(c, 'light') },
  { name: 'preview: uploaded text and picture shown; an upload changed in storage is refused (dark)', run: (c) => uploadedViews(c, 'dark') },
  { name: 'preview: a hostile Word document loads nothing, runs nothing and leads nowhere', run: hostileWord },
  { name: 'preview: the panel opens at half the window, resizes by keys, fills the window and closes', run: panelControls },
];
