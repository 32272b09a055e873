// Home and History on the real app against the server bundle on the platform
// stand-in: Home's greeting, the Administrators' notice, the day's usage and
// the recent prompts; History's 250 prompts by India-time day, paged, and a
// search whose percent sign is matched as written; Ask again.
import { withChat } from '../chat_support.mjs';
import { withCompanyServer } from '../company_server.mjs';
import { assert, saveScreenshot } from '../harness.mjs';
import { fill, pageText, press } from '../signin_support.mjs';

const PROMPTS = 250;

/** Asha's past prompts, one every 20 minutes back from now: the newest is number 250. */
async function seedPrompts(running, asha) {
  await running.query(
    `insert into public.prompt_log (user_id, role, domain_id, prompt_text, decision, created_at)
     select $1, 'user', 'QQV',
            case n when 250 then 'Yield 100% for batch B-2291: is the reconciliation right?'
                   when 249 then 'Yield 100x for batch B-2290 looks wrong'
                   else 'Deviation question number ' || n end,
            'allowed', now() - ((250 - n) * interval '20 minutes')
     from generate_series(1, $2::int) as n`,
    [asha.id, PROMPTS],
  );
}

const visiblePrompts = (driver) => driver.execute(
  `return [...document.querySelectorAll('.history__day')].flatMap((day) => [...day.querySelectorAll('li')]).map((li) => li.textContent).filter((t) => /Deviation question|Yield 100/.test(t)).length;`);

async function homeAndHistory(context, appearance) {
  await withCompanyServer(async (running) => {
    await running.query(
      "insert into public.notices (title, body, domain_id) values ('Annual GMP refresher', 'The GMP refresher training is due by 31 December. Book a slot with QA.', 'QQV')");
    await withChat(context, running, appearance, `home-signin-${appearance}`, async ({ driver, asha }) => {
      await seedPrompts(running, asha);
      await press(driver, 'Home');
      await driver.waitFor('Home with its cards', () => pageText(driver).then((t) =>
        t.includes('Welcome, Asha Rao') && t.includes('Annual GMP refresher') && t.includes('Yield 100% for batch B-2291')), 30000);
      const home = await pageText(driver);
      assert.match(home, /150,000/, 'the day’s allowance is shown');
      await saveScreenshot(driver, context, `home-${appearance}`);

      await press(driver, 'History');
      await driver.waitFor('the first page of prompts', () => visiblePrompts(driver).then((n) => n === 100), 30000);
      await saveScreenshot(driver, context, `history-${appearance}`);
      await press(driver, 'Show older prompts');
      await driver.waitFor('the second page', () => visiblePrompts(driver).then((n) => n === 200), 30000);
      await press(driver, 'Show older prompts');
      await driver.waitFor('every prompt', () => visiblePrompts(driver).then((n) => n === PROMPTS), 30000);
      assert.match(await pageText(driver), /Deviation question number 1\b/, 'the oldest prompt is reached');

      await fill(driver, 'Search your prompts and uploads', '100%');
      await driver.waitFor('the search answered', () => visiblePrompts(driver).then((n) => n === 1), 30000);
      const found = await pageText(driver);
      assert.match(found, /Yield 100% for batch B-2291/);
      assert.ok(!found.includes('Yield 100x'), 'the percent sign is matched as written, not as a wildcard');
      await saveScreenshot(driver, context, `history-search-${appearance}`);

      await driver.execute(
        `[...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? '').startsWith('Ask again: opens the chat with this text: Yield 100%')).click();`);
      await driver.waitFor('the chat with the prompt', () => driver.execute(
        `return document.querySelector('[data-testid="composer-input"]')?.value ?? '';`).then((v) => v.startsWith('Yield 100% for batch B-2291')));
    });
  }, { providers: true });
}

export const journeys = [
  { name: 'home and history: the notice, usage and recent prompts; 250 prompts paged, an exact search and Ask again (light)', run: (c) => homeAndHistory(c, 'light') },
  { name: 'home and history: the notice, usage and recent prompts; 250 prompts paged, an exact search and Ask again (dark)', run: (c) => homeAndHistory(c, 'dark') },
];
