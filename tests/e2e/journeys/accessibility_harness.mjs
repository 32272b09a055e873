// The journeys' accessibility check on the real window: faults planted into the
// live page are found and named, the page without them passes, and an axe that
// cannot load or answer fails the check instead of passing it.
import { ICON_RULE, axeSource, checkAccessibility, runAxe } from '../accessibility_checks.mjs';
import { assert, launch, makeUser } from '../harness.mjs';

const DECORATIVE_PATH = '<path d="M4 4h16v16H4z" stroke="currentColor" fill="none"/>';

// Each fault: markup planted into the page and the rule that must name it at
// the planted element (by its id).
const FAULTS = [
  {
    rule: 'button-name',
    html: `<button id="planted-fault" type="button"><svg aria-hidden="true" width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg></button>`,
  },
  {
    rule: 'color-contrast',
    html: '<p id="planted-fault" style="color:#999;background:#fff;font-size:12px;margin:0">Faint planted text</p>',
  },
  {
    rule: ICON_RULE,
    html: `<svg id="planted-fault" width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg>`,
  },
  {
    rule: ICON_RULE,
    html: `<svg id="planted-fault" role="img" width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg>`,
  },
  {
    rule: ICON_RULE,
    html: `<span id="planted-fault" class="icon">★</span>`,
  },
];

// Icons written the way the check asks: none of them is reported.
const SOUND_ICONS = [
  `<svg aria-hidden="true" width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg>`,
  `<svg role="img" aria-label="Warning" width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg>`,
  `<span aria-hidden="true"><svg width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg></span>`,
  `<button type="button" aria-label="Close"><svg aria-hidden="true" width="24" height="24" viewBox="0 0 24 24">${DECORATIVE_PATH}</svg></button>`,
];

// Sources of axe that cannot do the check, and what the failure must say.
const BROKEN_AXE = [
  { what: 'a cut-off axe.min.js', source: () => axeSource().slice(0, 4096), message: /could not be loaded/ },
  { what: 'a script that defines no axe', source: () => 'var nothing = 1;', message: /did not define window\.axe\.run/ },
  {
    what: 'an axe whose run answers nothing',
    source: () => 'window.axe = { configure() {}, run() { return Promise.resolve(undefined); } };',
    message: /gave no results/,
  },
  {
    what: 'an axe whose run fails',
    source: () => 'window.axe = { configure() {}, run() { return Promise.reject(new Error("broken run")); } };',
    message: /axe failed: .*broken run/,
  },
];

function plant(driver, html) {
  return driver.execute(
    `const box = document.createElement('div');
     box.id = 'planted-box';
     box.style.cssText = 'position:fixed;left:8px;bottom:8px;z-index:2147483647;background:#fff;padding:4px';
     box.innerHTML = arguments[0];
     document.body.appendChild(box);`,
    [html],
  );
}

function removePlanted(driver) {
  return driver.execute(`document.getElementById('planted-box')?.remove();`);
}

export const journeys = [
  {
    name: 'accessibility check: planted faults are named, a sound page passes, a broken axe fails',
    async run(context) {
      const driver = await launch(context, makeUser('light'));
      try {
        await checkAccessibility(driver, 'the first screen');

        for (const fault of FAULTS) {
          await plant(driver, fault.html);
          const violations = await runAxe(driver);
          const found = violations.find((v) => v.id === fault.rule);
          assert.ok(found, `${fault.rule} not reported for ${fault.html}: ${JSON.stringify(violations)}`);
          assert.ok(
            found.nodes.some((n) => n.target.includes('#planted-fault') && n.html.includes('planted-fault')),
            `${fault.rule} does not name the planted element: ${JSON.stringify(found.nodes)}`,
          );
          await assert.rejects(checkAccessibility(driver, 'the planted page'), (error) => {
            assert.match(error.message, new RegExp(`${fault.rule} \\(\\w+\\): .+\\n    at .*#planted-fault`));
            assert.match(error.message, /https:\/\//);
            return true;
          });
          await removePlanted(driver);
          await checkAccessibility(driver, `the page with ${fault.rule}'s fault removed`);
        }

        await plant(driver, SOUND_ICONS.join(''));
        await checkAccessibility(driver, 'the page with sound icons');
        await removePlanted(driver);

        for (const broken of BROKEN_AXE) {
          await assert.rejects(
            checkAccessibility(driver, broken.what, { source: broken.source() }),
            broken.message,
            broken.what,
          );
        }
        // The journeys' own axe replaces whatever a broken source left behind.
        await plant(driver, FAULTS[0].html);
        await assert.rejects(checkAccessibility(driver, 'the planted page'), /button-name/);
      } finally {
        await driver.stop();
      }
    },
  },
];
