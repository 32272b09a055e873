// Documents in the real app against the server bundle on the platform
// stand-in: how fast a 1 GiB PDF goes through the app's upload compared with
// curl sending the same file to the same storage in one request, the web
// process's peak memory during that upload and during the preview of a large
// PDF, and the time to the first drawn page of a 200 MiB PDF.
//
//   scripts/with_test_postgres.sh bash -c 'source scripts/lib.sh; make_test_certificate; \
//     node --import tsx tests/e2e/bench/upload_bench.mjs --app build/test/app/corvane'
//
// Nothing here asserts; it prints what it measured.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { byTestId, clickTestId, openChat } from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { pdfOfSize } from '../documents.mjs';
import { fill, pageText, press } from '../signin_support.mjs';
import { previewAttachment } from '../upload_support.mjs';
import { startDisplay } from '../webdriver.mjs';

const MiB = 1_048_576;
const appIndex = process.argv.indexOf('--app');
const app = resolve(appIndex >= 0 ? process.argv[appIndex + 1] : 'build/test/app/corvane');

/** The kibibyte figure of a /proc status line, or 0. */
function statusField(pid, field) {
  try {
    const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

/** The web content processes of the app started from `binary` (the newest one's children). */
function webProcesses(binary) {
  const processes = readdirSync('/proc').filter((p) => /^\d+$/.test(p)).map((pid) => {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      return { pid: Number(pid), ppid, exe: readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] };
    } catch {
      return null;
    }
  }).filter(Boolean);
  const apps = processes.filter((p) => p.exe === binary).map((p) => p.pid);
  return processes.filter((p) => apps.includes(p.ppid) && p.exe.includes('WebKitWebProcess')).map((p) => p.pid);
}

/** Samples the web processes' resident memory every 100 ms until stopped; answers the peak in MiB. */
function sampleMemory() {
  let peak = 0;
  const timer = setInterval(() => {
    const total = webProcesses(app).reduce((sum, pid) => sum + statusField(pid, 'VmRSS'), 0);
    peak = Math.max(peak, total);
  }, 100);
  return () => {
    clearInterval(timer);
    return peak / 1024;
  };
}

const seconds = (ms) => (ms / 1000).toFixed(1);

/** Uploads `path` through the dialog; answers the sending stage's and the whole upload's times. */
async function uploadThroughApp(driver, folder, path, asha) {
  await clickTestId(driver, 'attach');
  await driver.waitFor('the Upload Details dialog', () => pageText(driver).then((t) => t.includes('Upload Details')), 30_000);
  await fill(driver, 'Reason for upload', 'Batch record review before release');
  await fill(driver, 'Upload file content description', 'Executed batch manufacturing record');
  await fill(driver, 'Password Level-2', asha.level2Password);
  writeFileSync(join(folder, 'pick'), path);
  await press(driver, 'Choose file');
  await driver.waitFor('the checked file', () => pageText(driver).then((t) => /\(\d+\.\d+ (MB|GB)\)/.test(t)), 600_000);
  const started = Date.now();
  await press(driver, 'ENTER');
  await driver.waitFor('the server check', () => pageText(driver).then((t) => t.includes('checking the file’s fingerprint')), 1_800_000);
  const sentMs = Date.now() - started;
  await driver.waitFor('the attached file', () => byTestId(driver, 'attachment-chip'), 1_800_000);
  return { sentMs, wholeMs: Date.now() - started };
}

/**
 * curl sends the same file to the same storage in one request, with the
 * server's secret key. Not a synchronous call: the stand-in serves from this
 * process.
 */
async function uploadWithCurl(running, path) {
  const started = Date.now();
  await promisify(execFile)('curl', [
    '--silent', '--show-error', '--fail', '--cacert', running.caPath,
    '-X', 'POST', '--upload-file', path,
    '-H', `authorization: Bearer ${running.platform.secretKey}`,
    '-H', `apikey: ${running.platform.secretKey}`,
    '-H', 'content-type: application/pdf',
    // Hosted storage and the stand-in take a single request without waiting for a 100 Continue.
    '-H', 'expect:',
    `${running.origin}/storage/v1/object/uploads/bench/curl-${Date.now()}.pdf`,
  ], { maxBuffer: 1 << 20 });
  return Date.now() - started;
}

/** Opens the attachment's preview; answers the time until its first page is drawn. */
async function firstPageMs(driver) {
  const started = Date.now();
  await previewAttachment(driver, 'BMR 200 MiB.pdf');
  await driver.waitFor('the first drawn page', () => driver.execute(
    `const dock = document.querySelector('[data-testid="preview-dock"]');
     if (!dock) return false;
     const text = dock.textContent;
     const canvas = dock.querySelector('canvas');
     return !!canvas && canvas.width > 0 && /Page 1 of/.test(text) && !/Drawing page|Opening the PDF|Downloading the file/.test(text);`,
  ), 900_000);
  return Date.now() - started;
}

const display = await startDisplay();
const folder = mkdtempSync(join(tmpdir(), 'corvane-bench-'));
try {
  await withCompanyServer(async (running) => {
    await running.query('update private.tenant_settings set upload_max_mb = 1024');
    const context = { app, out: '/tmp', display: display.display };
    const { driver, asha } = await openChat(context, running, 'light', 'bench-signin', ['--pick-from', folder]);
    try {
      const large = pdfOfSize(join(folder, 'BMR 1 GiB.pdf'), 1024 * MiB, ['Batch manufacturing record', 'Page two']);
      const stopUpload = sampleMemory();
      const app1 = await uploadThroughApp(driver, folder, large, asha);
      const uploadPeak = stopUpload();
      console.log('1 GiB PDF upload');
      console.log(`  app: sent in ${seconds(app1.sentMs)} s (${(1024 / (app1.sentMs / 1000)).toFixed(1)} MiB/s), attached after ${seconds(app1.wholeMs)} s with the server's check`);
      const curlMs = await uploadWithCurl(running, large);
      console.log(`  curl, one request: ${seconds(curlMs)} s (${(1024 / (curlMs / 1000)).toFixed(1)} MiB/s)`);
      console.log(`  app ÷ curl time: ${(app1.sentMs / curlMs).toFixed(2)}`);
      console.log(`  web process peak memory during the upload: ${uploadPeak.toFixed(0)} MiB`);
      rmSync(large);

      await press(driver, 'New chat').catch(() => undefined);
      const pdf200 = pdfOfSize(join(folder, 'BMR 200 MiB.pdf'), 200 * MiB, ['Batch manufacturing record B-2291', 'Page two']);
      await uploadThroughApp(driver, folder, pdf200, asha);
      const stopPreview = sampleMemory();
      const drawnMs = await firstPageMs(driver);
      const previewPeak = stopPreview();
      console.log('200 MiB PDF preview (through the preview cache)');
      console.log(`  first page drawn after ${seconds(drawnMs)} s`);
      console.log(`  web process peak memory during the preview: ${previewPeak.toFixed(0)} MiB`);
    } finally {
      await driver.stop();
    }
  }, { providers: true, storage: { fileSizeLimitBytes: 1100 * MiB } });
} finally {
  display.stop();
  rmSync(folder, { recursive: true, force: true });
}
