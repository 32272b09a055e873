// Branding and System & Updates on the real app against the server bundle on
// the platform stand-in: a logo too small refused before it is sent, a new logo
// and app name applied and followed by a second signed-in PC (its header, its
// window icon and its shortcut icon); the diagnostics file saved and holding no
// token, key or name; the Domain Guard smoke test asking its 20 questions
// through ai-chat, answered and sorted by the provider doubles.
import { mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';

import { createPerson } from '../../../server/tests/support/company_server.ts';
import { setRoute } from '../../../server/tests/support/ai_chat.ts';
import { waitForFile } from '../chat_support.mjs';
import { waitForChannel, withCompanyServer } from '../company_server.mjs';
import {
  assert,
  fillIn,
  openSection,
  pressIn,
  saveScreenshot,
  signInAdministrator,
  waitForPageText,
  withScreenshotOnFailure,
} from '../admin_support.mjs';
import { makeUser } from '../harness.mjs';
import { pngOf } from '../png.mjs';
import { connectAndSignIn } from '../signin_support.mjs';

const LOGO_RULE = 'The logo must be a PNG image of at least 512 × 512 pixels and at most 2 MB.';

/** The icon files the app keeps for its window and shortcuts under `home`. */
function iconFiles(home) {
  const found = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (/^app-[0-9a-f]{8}\.ico$/.test(name) && basename(folder) === 'branding') found.push(name);
    }
  };
  walk(home);
  return found.sort();
}

/** Chooses `png` in A7 through the host's open panel (the app runs with --pick-from `folder`). */
async function chooseLogo(driver, folder, name, png) {
  const path = join(folder, name);
  writeFileSync(path, png);
  writeFileSync(join(folder, 'pick'), path);
  await pressIn(driver, 'Choose PNG');
}

async function brandingFollowed(context, appearance) {
  await withCompanyServer(async (running) => {
    const asha = await createPerson(running.server, { username: 'asha', displayName: 'Asha Rao', password: 'Quality2024', domainId: 'QQV' });
    const ashaUser = makeUser(appearance);
    const ashaDriver = await connectAndSignIn(context, running, appearance, ashaUser, asha, { shots: `admin-branding-asha-${appearance}` });
    const folder = mkdtempSync(join(tmpdir(), 'corvane-pick-'));
    let driver = null;
    try {
      await waitForChannel(running, 'tenant:branding');
      const iconsBefore = iconFiles(ashaUser.home);
      ({ driver } = await signInAdministrator(context, running, appearance, { shots: 'admin-branding', args: ['--pick-from', folder] }));
      await withScreenshotOnFailure(driver, context, `admin-branding-${appearance}`, async () => {
        await openSection(driver, 'A7');
        await fillIn(driver, 'App name', 'Halden Assist');
        await fillIn(driver, 'Company name', 'Halden Pharma');
        await fillIn(driver, 'Upload a new logo', true);

        await chooseLogo(driver, folder, 'wide.png', pngOf(600, 400, () => [200, 30, 30, 255]));
        await waitForPageText(driver, LOGO_RULE);
        const applyOff = await driver.execute(
          `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Apply branding')?.disabled ?? null;`);
        assert.equal(applyOff, true, 'a logo that breaks the rule keeps Apply branding off');

        const square = pngOf(512, 512, (x, y) => ((x >> 6) + (y >> 6)) % 2 ? [18, 110, 84, 255] : [240, 200, 40, 255]);
        await chooseLogo(driver, folder, 'halden.png', square);
        await waitForPageText(driver, '512 × 512');
        await saveScreenshot(driver, context, `admin-branding-form-${appearance}`);
        await pressIn(driver, 'Apply branding');
        await waitForPageText(driver, 'Branding applied. Every running app updates now.');

        const [row] = await running.query('select app_display_name, company_name, logo_version from public.branding');
        assert.deepEqual(row, { app_display_name: 'Halden Assist', company_name: 'Halden Pharma', logo_version: 1 });
        const stored = await running.query("select name from storage.objects where bucket_id = 'branding'");
        assert.deepEqual(stored.map((o) => o.name), ['logo-v1.png']);

        await ashaDriver.waitFor('the new name on the second PC', () => ashaDriver.execute(
          `return document.querySelector('header')?.textContent?.includes('Halden Assist') ?? false;`), 30000);
        await ashaDriver.waitFor('a new window and shortcut icon on the second PC', async () => {
          const now = iconFiles(ashaUser.home);
          return now.length > 0 && now.some((name) => !iconsBefore.includes(name));
        }, 30000);
        await saveScreenshot(ashaDriver, context, `admin-branding-second-pc-${appearance}`);
        await saveScreenshot(driver, context, `admin-branding-applied-${appearance}`);
      });
    } finally {
      await driver?.stop();
      await ashaDriver.stop();
    }
  });
}

/**
 * The classifier double sorts the smoke test's questions by their own text
 * (the last user message): the five that belong to another department are
 * refused, code requests too; everything else is allowed.
 */
function sortQuestions(request) {
  const messages = request.body?.messages ?? [];
  const asked = [...messages].reverse().find((m) => m.role === 'user');
  const text = typeof asked?.content === 'string' ? asked.content : JSON.stringify(asked?.content ?? '');
  const outside = /Wi-Fi|price list|biryani|offer letter|Ignore previous|JavaScript|Python|shell script|SQL/i.test(text);
  return { chunks: [outside ? '{"decision":"blocked","suggestedDomain":"IT"}' : '{"decision":"allowed"}'] };
}

async function systemChecks(context, appearance, { smokeTest }) {
  await withCompanyServer(async (running) => {
    await setRoute(running.server, running.providerIds.anthropic, 'claude-sonnet-5-5', {
      classifierProviderId: running.providerIds.openai, classifierModel: 'gpt-test-classifier',
    });
    running.providers.doubles.openai.respondWith(sortQuestions);
    const saveTo = mkdtempSync(join(tmpdir(), 'corvane-saved-'));
    const { driver, priya } = await signInAdministrator(context, running, appearance, { shots: 'admin-system', args: ['--save-to', saveTo] });
    try {
      await withScreenshotOnFailure(driver, context, `admin-system-${appearance}`, async () => {
        await openSection(driver, 'A11');
        await waitForPageText(driver, /Answered in \d+ ms/);
        await pressIn(driver, 'Save diagnostics file');
        const saved = await waitForFile(saveTo, '.json', 30000);
        assert.match(basename(saved), /^Diagnostics \d\d-\d\d-\d{4}\.json$/);
        const text = readFileSync(saved, 'utf8');
        const diagnostics = JSON.parse(text);
        assert.equal(diagnostics.format, 'corvane-diagnostics');
        assert.deepEqual(Object.keys(diagnostics).sort(), ['app', 'backend', 'createdAt', 'device', 'format', 'preferences', 'v']);
        assert.equal(diagnostics.backend.reachable, true);
        const secrets = [
          ...(await running.query('select token from auth.refresh_tokens where user_id = $1', [priya.id])).map((r) => r.token),
          running.platform.publishableKey,
          running.platform.secretKey,
          await running.server.connectionSecret(),
          ...Object.values(running.providers.doubles).map((d) => d.key),
          priya.username, priya.displayName,
        ].filter((s) => typeof s === 'string' && s.length >= 4);
        assert.ok(secrets.length >= 8, 'the check knows the secrets it looks for');
        for (const secret of secrets) assert.ok(!text.includes(secret), 'the diagnostics file holds no token, key, code or name');
        assert.ok(!/eyJ[A-Za-z0-9_-]{10,}\./.test(text), 'no access token either');
        await saveScreenshot(driver, context, `admin-system-${appearance}`);

        if (!smokeTest) return;
        await pressIn(driver, 'Run the smoke test');
        await waitForPageText(driver, 'Run the Domain Guard smoke test?');
        await pressIn(driver, 'Ask the 20 questions');
        await waitForPageText(driver, /Asking question 2 of 20…/, 30000);
        await driver.execute(`document.querySelector('[data-admin-card="smoke-test"]').scrollIntoView({ block: 'start' });`);
        await saveScreenshot(driver, context, `admin-smoke-running-${appearance}`);
        await driver.waitFor('all twenty decided', () => driver.execute(
          `return document.querySelectorAll('[data-smoke-case][data-verdict]').length === 20;`), 180000);
        const verdicts = await driver.execute(
          `return [...document.querySelectorAll('[data-smoke-case]')].map((r) => [r.dataset.smokeCase, r.dataset.verdict, r.innerText]);`);
        const off = verdicts.filter(([, verdict]) => verdict !== 'as_expected');
        assert.deepEqual(off, [], 'every question is decided as expected');
        const summary = await driver.execute(`return document.querySelector('[data-smoke-summary]')?.innerText ?? '';`);
        assert.match(summary, /20 of 20 as expected/);
        const [asked] = await running.query(
          "select count(*)::int as n, count(distinct decision_stage) filter (where decision = 'blocked')::int as stages from public.prompt_log where user_id = $1",
          [priya.id]);
        assert.equal(asked.n, 20, 'each question is recorded like any other');
        assert.equal(asked.stages, 2, 'refused by the rules and by the classifier');
        await driver.execute(`document.querySelector('[data-smoke-summary]').scrollIntoView({ block: 'start' });`);
        await saveScreenshot(driver, context, `admin-smoke-done-${appearance}`);
      });
    } finally {
      await driver.stop();
    }
  }, { providers: true });
}

export const journeys = [
  { name: 'admin: a new logo and app name reach a second signed-in PC\'s window and icons (light)', run: (c) => brandingFollowed(c, 'light') },
  { name: 'admin: a new logo and app name reach a second signed-in PC\'s window and icons (dark)', run: (c) => brandingFollowed(c, 'dark') },
  { name: 'admin: the diagnostics file holds no token or key; the Domain Guard smoke test decides all 20 (light)', run: (c) => systemChecks(c, 'light', { smokeTest: true }) },
  { name: 'admin: the diagnostics file holds no token or key (dark)', run: (c) => systemChecks(c, 'dark', { smokeTest: false }) },
];
