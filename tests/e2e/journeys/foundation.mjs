// The window serves the embedded interface and answers commands from the page.
import { decodePng } from '../png.mjs';
import {
  assert,
  callFromPage,
  launch,
  launchAgain,
  makeUser,
  saveScreenshot,
} from '../harness.mjs';

const BASE_COLOURS = { light: [243, 244, 248], dark: [32, 32, 36] };

async function firstScreenIn(context, appearance) {
  const user = makeUser(appearance);
  const driver = await launch(context, user);
  try {
    assert.equal(await driver.title(), 'Corvane');
    const png = decodePng(await saveScreenshot(driver, context, `first-start-${appearance}`));
    // The window's corner shows the base colour of the appearance.
    assert.deepEqual(png.pixel(2, png.height - 3), BASE_COLOURS[appearance]);
  } finally {
    await driver.stop();
  }
}

export const journeys = [
  {
    name: 'first screen in the light appearance',
    run: (context) => firstScreenIn(context, 'light'),
  },
  {
    name: 'first screen in the dark appearance',
    run: (context) => firstScreenIn(context, 'dark'),
  },
  {
    name: 'commands round trip from the page and sealed state survives a restart',
    async run(context) {
      const user = makeUser('light');
      let driver = await launch(context, user);
      try {
        const set = await callFromPage(driver, 'session_set', { key: 'sb-e2e', value: 'kept across runs' });
        assert.equal(set.status, 200, JSON.stringify(set));
        assert.equal(set.text, 'null');

        const unknown = await callFromPage(driver, 'Session_get', { key: 'sb-e2e' });
        assert.equal(unknown.status, 404);
        const missing = await callFromPage(driver, 'session_set', { key: 'sb-e2e' });
        assert.equal(missing.status, 400);
        assert.match(missing.text, /`value`/);

        // A second launch hands over to the running app and exits.
        assert.equal(await launchAgain(context, user), 0);
      } finally {
        await driver.stop();
      }

      driver = await launch(context, user);
      try {
        const get = await callFromPage(driver, 'session_get', { key: 'sb-e2e' });
        assert.equal(get.status, 200);
        assert.equal(JSON.parse(get.text), 'kept across runs');
      } finally {
        await driver.stop();
      }
    },
  },
];
