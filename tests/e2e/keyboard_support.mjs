// Using the app by keys alone, and what a screen reader announces: key
// presses through the driver's Actions API, the focused control's role and
// name as the browser's accessibility tree computes them (WebKitWebDriver's
// computedrole and computedlabel), and whether a person can see where the
// focus is.
import { assert } from './harness.mjs';
import { KEY } from './webdriver.mjs';

export { KEY };

/** Presses each key (or chord: an array of keys held together) in turn. */
export function press(driver, ...keys) {
  return driver.pressKeys(...keys);
}

/** Types `text` into the focused field, one key press a character. */
export async function typeText(driver, text) {
  const before = await driver.activeElement();
  await driver.pressKeys(...[...text]);
  // The characters went to the field that had the focus, not elsewhere.
  const after = await driver.activeElement();
  assert.deepEqual(after, before, `the focus moved while typing ${JSON.stringify(text)}`);
}

/** The same text with runs of white space made one space. */
const squash = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

function matches(expected, actual) {
  return expected instanceof RegExp ? expected.test(actual) : squash(expected) === squash(actual);
}

/**
 * The role and accessible name of `element`, and what the screen shows as its
 * label: the text of a button or link, or the text of a field's label (without
 * the required-field star).
 */
export async function describe(driver, element) {
  const [role, name, shown] = await Promise.all([
    driver.computedRole(element),
    driver.computedLabel(element),
    driver.execute(
      `const e = arguments[0];
       const field = ['INPUT', 'TEXTAREA', 'SELECT'].includes(e.tagName);
       const text = field ? [...(e.labels ?? [])].map((l) => l.innerText).join(' ') : e.innerText;
       return (text ?? '').replace(/\\s*\\*\\s*$/, '').trim();`,
      [element],
    ),
  ]);
  return { role, name: squash(name), shown: squash(shown) };
}

/** Roles of controls, whose visible label must be part of their name. */
const CONTROLS = new Set(['button', 'link', 'textbox', 'searchbox', 'checkbox', 'radio', 'switch', 'tab', 'menuitem', 'combobox', 'option']);

/**
 * Checks that `element` is announced with `role` and `name` (a string, or a
 * pattern), and that the words the screen shows as its label are part of that
 * name, so a person who reads the screen and a person who listens to it find
 * the same control.
 */
export async function expectNameAndRole(driver, element, role, name) {
  const found = await describe(driver, element);
  assert.equal(found.role, role, `the role of ${JSON.stringify(found.name)}`);
  assert.ok(matches(name, found.name), `expected the name ${name}, found ${JSON.stringify(found.name)} (role ${found.role})`);
  if (CONTROLS.has(found.role) && /\p{L}/u.test(found.shown)) {
    assert.ok(
      found.name.toLowerCase().includes(found.shown.toLowerCase()),
      `the screen shows ${JSON.stringify(found.shown)} but a screen reader announces ${JSON.stringify(found.name)}`,
    );
  }
  return found;
}

/**
 * How the focused element looks: whether it matches :focus-visible, its focus
 * ring (outline or box shadow), whether it lies inside the viewport and
 * whether something else covers its middle.
 */
function focusLooks(driver) {
  return driver.execute(
    `const e = document.activeElement;
     if (!e || e === document.body || e === document.documentElement) return { onBody: true };
     const style = getComputedStyle(e);
     const outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
     const shadow = style.boxShadow !== 'none' && style.boxShadow !== '';
     const box = e.getBoundingClientRect();
     const inside = box.width > 0 && box.height > 0 && box.left >= -1 && box.top >= -1 &&
       box.right <= innerWidth + 1 && box.bottom <= innerHeight + 1;
     const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
     const covered = !hit || !(hit === e || e.contains(hit) || (e.labels && [...e.labels].some((l) => l.contains(hit))));
     return {
       onBody: false,
       focusVisible: e.matches(':focus-visible'),
       ring: outline || shadow,
       outline: style.outlineStyle + ' ' + style.outlineWidth + ' ' + style.outlineColor,
       boxShadow: style.boxShadow,
       inside,
       covered,
       coveredBy: covered && hit ? hit.tagName.toLowerCase() + (hit.className ? '.' + String(hit.className).split(' ').join('.') : '') : null,
     };`,
  );
}

/**
 * Checks the focus: the active element has `role` and `name` (see
 * expectNameAndRole) and the focus is visible: the element matches
 * :focus-visible, draws an outline or a box shadow, lies inside the viewport
 * and is not covered. Answers the active element.
 */
export async function expectFocus(driver, { role, name }) {
  const looks = await focusLooks(driver);
  assert.ok(!looks.onBody, `the focus was lost to the page's body (expected ${role} ${name})`);
  const element = await driver.activeElement();
  const found = await expectNameAndRole(driver, element, role, name);
  const what = `the focused ${found.role} ${JSON.stringify(found.name)}`;
  assert.ok(looks.focusVisible, `${what} does not match :focus-visible`);
  assert.ok(looks.ring, `${what} shows no focus ring (outline ${looks.outline}, box-shadow ${looks.boxShadow})`);
  assert.ok(looks.inside, `${what} lies outside the window`);
  assert.ok(!looks.covered, `${what} is covered by ${looks.coveredBy}`);
  return element;
}

/** The role and name of the focused element ('body' when nothing has the focus). */
export async function focused(driver) {
  if (await driver.execute('return !document.activeElement || document.activeElement === document.body;')) {
    return { role: 'body', name: '' };
  }
  const { role, name } = await describe(driver, await driver.activeElement());
  return { role, name };
}

/**
 * Presses Tab (Shift+Tab with `backwards`) until the control named `name`
 * (and with `role`, when given) has the focus; checks the focus is visible
 * there. Fails after `max` presses with the names it passed.
 */
export async function tabTo(driver, name, { role, max = 30, backwards = false } = {}) {
  const passed = [];
  for (let i = 0; i <= max; i++) {
    if (i > 0) await driver.pressKeys(backwards ? [KEY.shift, KEY.tab] : KEY.tab);
    const now = await focused(driver);
    if (matches(name, now.name) && (!role || role === now.role)) {
      return expectFocus(driver, { role: now.role, name });
    }
    passed.push(`${now.role} ${JSON.stringify(now.name)}`);
  }
  throw new Error(`${backwards ? 'Shift+Tab' : 'Tab'} did not reach ${role ?? 'the control'} ${name} in ${max} presses; it passed: ${passed.join(' → ')}`);
}

/**
 * Presses Tab `times` times and answers what it met: each control's role and
 * name, and whether it lies inside the element matching `within` (to check
 * that a dialog keeps the focus).
 */
export async function tabCycle(driver, times, { backwards = false, within = '[role="dialog"]' } = {}) {
  const met = [];
  for (let i = 0; i < times; i++) {
    await driver.pressKeys(backwards ? [KEY.shift, KEY.tab] : KEY.tab);
    const inside = await driver.execute('return !!document.activeElement?.closest(arguments[0]);', [within]);
    met.push({ ...(await focused(driver)), inside });
  }
  return met;
}
