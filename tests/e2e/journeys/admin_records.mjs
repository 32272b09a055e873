// The company's records on the real app against the server bundle on the
// platform stand-in: the sign-ins browsed in Activity & Audit and exported to
// a CSV file with a record of the export; a legal hold on Asha's uploads that
// leaves a deletion nothing to delete; the hold released and her uploads up to
// today deleted with a reason and the Admin's password, files and all.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

import { createPerson } from '../../../server/tests/support/company_server.ts';
import { waitForFile } from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import {
  ADMIN,
  assert,
  fillIn,
  openSection,
  pressIn,
  pressWithin,
  saveScreenshot,
  signInAdministrator,
  textOf,
  waitForPageText,
  withScreenshotOnFailure,
} from '../admin_support.mjs';
import { uploadFromAnotherPc } from '../server_uploads.mjs';

/** Today in India as DD-MM-YYYY. */
function istToday() {
  const d = new Date(Date.now() + 5.5 * 3600 * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(d.getUTCDate())}-${two(d.getUTCMonth() + 1)}-${d.getUTCFullYear()}`;
}

async function exportSignIns(driver, context, running, appearance, saveTo) {
  await openSection(driver, 'A5');
  await driver.waitFor('the counted sign-ins', () =>
    driver.execute(`return /^\\d[\\d,]* records$/.test(document.querySelector('[data-audit-total]')?.textContent?.trim() ?? '');`), 30000);
  const rows = await driver.execute(`return [...document.querySelectorAll('[data-audit-row]')].map((r) => r.innerText);`);
  assert.ok(rows.some((r) => r.includes('asha') && r.includes('Signed in')), 'Asha\'s sign-ins are listed');
  assert.ok(rows.some((r) => r.includes(ADMIN.username)), 'the Admin\'s own sign-in is listed');
  await saveScreenshot(driver, context, `admin-audit-logins-${appearance}`);

  await pressIn(driver, 'CSV file');
  const saved = await waitForFile(saveTo, '.csv', 60000);
  assert.match(basename(saved), new RegExp(`^Audit Logins ${istToday()}\\.csv$`));
  const csv = readFileSync(saved, 'utf8');
  assert.match(csv, /asha/);
  assert.match(csv, /Signed in/);
  assert.equal(csv.trim().split('\n').length - 1, rows.length, 'one line per record shown, after the header');
  await driver.waitFor('the export result', () => driver.execute(`return !!document.querySelector('[data-audit-export-result]');`), 30000);
  const [recorded] = await running.query(
    "select details from public.admin_actions where action = 'audit.export' order by created_at desc limit 1");
  assert.deepEqual(
    { tab: recorded?.details.tab, format: recorded?.details.format, rowCount: recorded?.details.rowCount, fileName: recorded?.details.fileName },
    { tab: 'logins', format: 'csv', rowCount: rows.length, fileName: basename(saved) },
    'the export is recorded with what was saved');
  await saveScreenshot(driver, context, `admin-audit-exported-${appearance}`);
}

async function preview(driver) {
  await pressIn(driver, 'Show what would be deleted');
  await driver.waitFor('the deletion preview', () => driver.execute(`return !!document.querySelector('[data-delete-preview]');`), 30000);
  return driver.execute(
    `const p = document.querySelector('[data-delete-preview]');
     return { matching: Number(p.dataset.matching), held: Number(p.dataset.held), text: p.innerText };`);
}

async function holdThenDelete(driver, context, running, appearance, asha, uploads) {
  await openSection(driver, 'A8');
  await pressIn(driver, 'Add legal hold');
  await fillIn(driver, 'Uploads', true);
  await fillIn(driver, 'User', asha.id);
  await fillIn(driver, 'Reason', 'Regulatory inspection of QA records');
  await pressIn(driver, 'Add legal hold');
  await driver.waitFor('the active hold', () => driver.execute(`return !!document.querySelector('[data-hold-id]');`), 30000);

  await fillIn(driver, 'Records', 'Uploads (with the uploaded files)');
  await fillIn(driver, 'To (IST)', istToday());
  const held = await preview(driver);
  assert.deepEqual({ matching: held.matching, held: held.held }, { matching: 2, held: 2 });
  assert.match(held.text, /Nothing would be deleted\./);
  const offered = await driver.execute(
    `return [...document.querySelectorAll('[data-delete-preview] button')].some((b) => b.textContent.trim() === 'Delete records');`);
  assert.equal(offered, false, 'a preview where every match is held offers no delete');
  await saveScreenshot(driver, context, `admin-delete-held-${appearance}`);

  await pressWithin(driver, '[data-hold-id]', 'Release');
  await fillIn(driver, 'Reason', 'Inspection closed');
  await pressIn(driver, 'Release');
  await waitForPageText(driver, 'Legal hold released.');

  const free = await preview(driver);
  assert.deepEqual({ matching: free.matching, held: free.held }, { matching: 2, held: 0 });
  await pressWithin(driver, '[data-delete-preview]', 'Delete records');
  await fillIn(driver, 'Your own sign-in password', 'not-my-password-1');
  await fillIn(driver, 'Reason', 'Uploads past their use');
  await pressIn(driver, 'Delete records');
  await waitForPageText(driver, 'Your password is incorrect.');
  const [kept] = await running.query('select count(*)::int as n from public.upload_log where user_id = $1', [asha.id]);
  assert.equal(kept.n, 2, 'a wrong password deletes nothing');

  await fillIn(driver, 'Your own sign-in password', ADMIN.password);
  await fillIn(driver, 'Reason', 'Uploads past their use');
  await saveScreenshot(driver, context, `admin-delete-confirm-${appearance}`);
  await pressIn(driver, 'Delete records');
  await driver.waitFor('the deletion result', () => driver.execute(`return !!document.querySelector('[data-delete-result]');`), 60000);
  const result = await textOf(driver, '[data-delete-result]');
  assert.match(result, /2/);

  const [left] = await running.query('select count(*)::int as n from public.upload_log where user_id = $1', [asha.id]);
  assert.equal(left.n, 0, 'her uploads are deleted');
  const objects = await running.query(
    "select count(*)::int as n from storage.objects where bucket_id = 'uploads' and name = any($1)", [uploads.map((u) => u.path)]);
  assert.equal(objects[0].n, 0, 'the uploaded files are removed with their rows');
  const [logged] = await running.query(
    "select reason, deleted_count from public.deletion_log where table_name = 'upload_log' order by created_at desc limit 1");
  assert.deepEqual(logged, { reason: 'Uploads past their use', deleted_count: 2 }, 'the deletion records itself');
  await saveScreenshot(driver, context, `admin-deleted-${appearance}`);
}

function recordsJourney(appearance) {
  return {
    name: `admin: sign-ins browsed and exported; a legal hold leaves a deletion nothing; uploads deleted with a reason (${appearance})`,
    async run(context) {
      await withCompanyServer(async (running) => {
        const asha = await createPerson(running.server, {
          username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV',
        });
        const uploads = [
          await uploadFromAnotherPc(running, asha, { fileName: 'Deviation DEV-118.txt' }),
          await uploadFromAnotherPc(running, asha, { fileName: 'CAPA 2024-07.txt', text: 'CAPA 2024-07: retrain the cold-room operators.\n' }),
        ];
        const saveTo = mkdtempSync(join(tmpdir(), 'corvane-saved-'));
        const { driver } = await signInAdministrator(context, running, appearance, { shots: 'admin-records', args: ['--save-to', saveTo] });
        try {
          await withScreenshotOnFailure(driver, context, `admin-records-${appearance}`, async () => {
            await exportSignIns(driver, context, running, appearance, saveTo);
            await holdThenDelete(driver, context, running, appearance, asha, uploads);
          });
        } finally {
          await driver.stop();
        }
      });
    },
  };
}

export const journeys = [recordsJourney('light'), recordsJourney('dark')];
