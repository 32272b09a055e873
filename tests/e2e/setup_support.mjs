// What the set-up wizard journeys share: the app started trusting the
// company server for provisioning too, and reading the wizard's pages.
import { launchTrusting, press } from './signin_support.mjs';

/**
 * Starts the app trusting the server in its window (the driver's certificate
 * option) and in provisioning (`--provision-ca`, the test run's authority).
 */
export function launchForSetup(context, user, running) {
  return launchTrusting(context, user, running, ['--provision-ca', running.caPath]);
}

/** The title of the wizard page shown, e.g. "2. Your server". */
export function wizardTitle(driver) {
  return driver.execute("const h = document.querySelector('.wizard > h2'); return h ? h.textContent.trim() : null;");
}

export function waitForWizardPage(driver, number, timeoutMs = 20000) {
  return driver.waitFor(
    `wizard page ${number}`,
    () => wizardTitle(driver).then((title) => (title && title.startsWith(`${number}. `) ? title : null)),
    timeoutMs,
  );
}

/** Chooses the wizard option (a radio button) whose title is `title`, once the page takes choices. */
export function chooseOption(driver, title) {
  return driver.waitFor(`the option ${title}`, () =>
    driver.execute(
      `const option = [...document.querySelectorAll('label.wizard-option')]
         .find((l) => l.querySelector('strong')?.textContent.trim() === arguments[0]);
       const input = option && option.querySelector('input[type=radio]');
       if (!input || input.disabled) return false;
       if (!input.checked) input.click();
       return input.checked;`,
      [title],
    ),
  );
}

/**
 * Page 1: chooses the kind of server and starts. The wizard reads the saved
 * set-up when it opens and shows its first page again afterwards, so a
 * choice made in that moment is made again when the page asks for it.
 */
export async function chooseKindAndStart(driver, title) {
  for (let attempt = 0; attempt < 3; attempt++) {
    await chooseOption(driver, title);
    await press(driver, 'Start');
    const where = await driver.waitFor('page 2 or a request to choose', async () => {
      const page = await wizardTitle(driver);
      if (page && page.startsWith('2. ')) return 'next';
      const text = await driver.execute('return document.body.innerText;');
      return /Please choose the kind of server\./.test(text) ? 'again' : null;
    });
    if (where === 'next') return;
  }
  throw new Error(`the wizard did not take the choice ${title}`);
}

/** The installation steps as the page lists them: [{ text, status }]. */
export function installRows(driver) {
  return driver.execute(
    `return [...document.querySelectorAll('ol.wizard-run > li')].map((li) => ({
       text: li.textContent.replace(/\\s*\\((waiting|active|done|failed)\\)\\s*$/, '').replace(/^[○…✓✕]\\s*/, '').trim(),
       status: li.dataset.status,
     }));`,
  );
}

/**
 * From now on records every progress message the host delivers to the page,
 * each with the step rows the page shows once it has rendered that message.
 */
export function recordProgress(driver) {
  return driver.execute(
    `const channels = window.__corvaneChannels;
     if (!channels || typeof channels.deliver !== 'function') return false;
     // The page's own delivery, kept once however often the recording starts again.
     channels.__e2eDeliver = channels.__e2eDeliver || channels.deliver;
     const deliver = channels.__e2eDeliver;
     const rows = () => [...document.querySelectorAll('ol.wizard-run > li')].map((li) => li.dataset.status);
     window.__e2eProgress = [];
     channels.deliver = (id, message) => {
       const entry = { message, shown: null };
       window.__e2eProgress.push(entry);
       const result = deliver(id, message);
       // The page renders in a microtask queued by this delivery; look right after it.
       queueMicrotask(() => queueMicrotask(() => { entry.shown = rows(); }));
       return result;
     };
     return true;`,
  );
}

export function recordedProgress(driver) {
  return driver.execute('return window.__e2eProgress || [];');
}

/** Waits until the page's text matches `pattern`; resolves with the text. */
export function waitForText(driver, what, pattern, timeoutMs = 20000) {
  return driver.waitFor(
    what,
    () => driver.execute('return document.body.innerText;').then((text) => (pattern.test(text) ? text : null)),
    timeoutMs,
  );
}
