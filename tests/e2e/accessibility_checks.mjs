// WCAG 2.1 A and AA checks of the screen a journey shows, run by axe-core in
// the app's own page. axe is handed to the page through WebDriver's script
// execution, so the page's content security policy stays as the app sends it.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

/** Our own rule, run by axe with its rules: icons are named or hidden. */
export const ICON_RULE = 'icon-named-or-hidden';

// Marks a page whose axe is the journeys' own with our rule; the page keeps it
// between screens. An axe loaded from a given source is never reused.
const LOADED_MARK = '__corvaneAccessibilityChecks';

// A script timeout long enough for axe on a long page (History's 250 prompts)
// in a debug build of WebKit.
const SCRIPT_TIMEOUT_MS = 120000;

let cachedSource;

/** The source of axe.min.js, read once. */
export function axeSource() {
  cachedSource ??= readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  return cachedSource;
}

// Runs in the page after axe's source: adds the icon rule. Its messages are
// plain text (no {{ }} templates), which axe would compile with `new Function`
// and the page's policy forbids.
const CONFIGURE = `
  axe.configure({
    checks: [{
      id: 'icon-named-or-hidden-check',
      evaluate: function (node, options, virtualNode) {
        if (!axe.commons.dom.isVisibleToScreenReaders(node)) return true;
        var roles = (node.getAttribute('role') || '').trim().split(/\\s+/);
        if (roles[0] !== 'img') {
          this.data({ reason: 'no-role' });
          return false;
        }
        if (axe.commons.text.accessibleTextVirtual(virtualNode).trim() === '') {
          this.data({ reason: 'no-name' });
          return false;
        }
        return true;
      },
      metadata: {
        impact: 'serious',
        messages: {
          pass: 'The icon is hidden from assistive technology or is an image with a name',
          fail: 'The icon is exposed to assistive technology without role="img" and an accessible name; hide it with aria-hidden="true" if it is decorative',
        },
      },
    }],
    rules: [{
      id: '${ICON_RULE}',
      selector: 'svg, .icon, [data-icon]',
      // Shapes inside a drawing belong to the outermost svg.
      matches: function (node) {
        return !(node.parentElement && node.parentElement.closest('svg'));
      },
      any: ['icon-named-or-hidden-check'],
      tags: ['wcag2a', 'wcag111', 'corvane'],
      impact: 'serious',
      metadata: {
        description: 'Icons that carry meaning have an accessible name; decorative icons are hidden from assistive technology',
        help: 'An icon must be aria-hidden="true" (or inside hidden content), or have role="img" and an accessible name',
        helpUrl: 'https://www.w3.org/WAI/WCAG21/Understanding/non-text-content.html',
      },
    }],
  });
`;

// Parts of a screen drawn by a third-party renderer, with why they are left out.
// (Selectors are axe context selectors: a list of CSS selectors.)
export const THIRD_PARTY_EXCLUDE = [];

async function ensureScriptTimeout(driver) {
  if (driver.accessibilityTimeoutSet === driver.session) return;
  await driver.request('POST', driver.sessionPath('/timeouts'), { script: SCRIPT_TIMEOUT_MS });
  driver.accessibilityTimeoutSet = driver.session;
}

/**
 * Loads axe into the page unless it is there already with our rule. A given
 * `source` is always loaded, in place of whatever axe the page holds.
 */
async function loadAxe(driver, source) {
  const forced = source !== undefined;
  if (!forced) {
    const present = await driver.execute(`return window.${LOADED_MARK} === true && typeof window.axe === 'object';`);
    if (present) return;
  }
  let loaded;
  try {
    loaded = await driver.execute(
      `delete window.axe; window.${LOADED_MARK} = false;
       ${source ?? axeSource()}
       ;
       if (typeof window.axe !== 'object' || typeof window.axe.run !== 'function') return 'axe did not define window.axe.run';
       ${CONFIGURE}
       window.${LOADED_MARK} = ${!forced};
       return 'loaded';`,
    );
  } catch (error) {
    throw new Error(`accessibility check: axe-core could not be loaded into the page: ${error.message.slice(0, 2000)}`);
  }
  if (loaded !== 'loaded') throw new Error(`accessibility check: axe-core could not be loaded into the page: ${loaded}`);
}

/** Runs axe in the page; resolves with its violations (plain data). */
export async function runAxe(driver, { source, exclude = THIRD_PARTY_EXCLUDE } = {}) {
  await ensureScriptTimeout(driver);
  await loadAxe(driver, source);
  let answer;
  try {
    answer = await driver.executeAsync(
      `const [exclude, tags, done] = arguments;
       let settled = false;
       // WebKit's stack holds no message: report both.
       const describe = (error) => String(error) + (error && error.stack ? '\\n' + error.stack : '');
       const finish = (value) => { if (!settled) { settled = true; done(value); } };
       try {
         const context = exclude.length ? { include: [document], exclude: exclude.map((s) => [s]) } : document;
         Promise.resolve(window.axe.run(context, {
           runOnly: { type: 'tag', values: tags },
           rules: { '${ICON_RULE}': { enabled: true } },
           resultTypes: ['violations'],
         })).then((results) => {
           if (!results || !Array.isArray(results.violations)) { finish({ error: 'axe.run gave no results' }); return; }
           finish({ violations: results.violations.map((v) => ({
             id: v.id, impact: v.impact, description: v.description, help: v.help, helpUrl: v.helpUrl,
             nodes: v.nodes.map((n) => ({ target: n.target, html: n.html, summary: n.failureSummary })),
           })) });
         }, (error) => finish({ error: describe(error) }));
       } catch (error) {
         finish({ error: describe(error) });
       }`,
      [exclude, WCAG_TAGS],
    );
  } catch (error) {
    throw new Error(`accessibility check: axe could not run: ${error.message.slice(0, 2000)}`);
  }
  if (!answer || typeof answer !== 'object') throw new Error('accessibility check: axe returned nothing');
  if (answer.error) throw new Error(`accessibility check: axe failed: ${answer.error}`);
  if (!Array.isArray(answer.violations)) throw new Error('accessibility check: axe returned no list of violations');
  return answer.violations;
}

/** The violations as a person reads them: rule, impact, elements, help. */
export function formatViolations(violations) {
  return violations
    .map((v) => {
      const nodes = v.nodes
        .map((n) => `    at ${n.target.map((t) => (Array.isArray(t) ? t.join(' >>> ') : t)).join(', ')}\n      ${n.html}`)
        .join('\n');
      return `  ${v.id} (${v.impact ?? 'no impact given'}): ${v.help}\n${nodes}\n    ${v.helpUrl}`;
    })
    .join('\n');
}

/** Fails when the page breaks a WCAG 2.1 A/AA rule or our icon rule. */
export async function checkAccessibility(driver, screen, options = {}) {
  const violations = await runAxe(driver, options);
  if (violations.length > 0) {
    const error = new Error(`accessibility violations on ${screen}:\n${formatViolations(violations)}`);
    error.violations = violations;
    throw error;
  }
}
