// The command transport runs calls only from the application's own page in
// the main view, with a preflighted content type and a bounded body; every
// refused call changes nothing.
import { assert, callFromPage, launch, makeUser } from '../harness.mjs';

const KEY = 'sb-transport';
const KEPT = 'the value before any refused call';

/** A POST from the page with a raw body and content type, as a stranger might send it. */
function rawPost(driver, name, body, contentType) {
  return driver.executeAsync(
    `const [name, body, type, done] = arguments;
     const init = { method: 'POST', body };
     if (type) init.headers = { 'content-type': type };
     fetch('ipc://localhost/' + name, init)
       .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
    [name, body, contentType],
  );
}

async function storedValue(driver) {
  const answer = await callFromPage(driver, 'session_get', { key: KEY });
  assert.equal(answer.status, 200, JSON.stringify(answer));
  return JSON.parse(answer.text);
}

/** Adds a frame showing a blob: document the page made; resolves once it loaded. */
function addBlobFrame(driver, sandbox) {
  return driver.executeAsync(
    `const [sandbox, done] = arguments;
     const url = URL.createObjectURL(new Blob(['<!doctype html><p>frame</p>'], { type: 'text/html' }));
     const frame = document.createElement('iframe');
     if (sandbox !== null) frame.setAttribute('sandbox', sandbox);
     frame.onload = () => done(true);
     setTimeout(() => done(false), 5000);
     frame.src = url;
     document.body.appendChild(frame);`,
    [sandbox],
  );
}

async function inFrame(driver, index, work) {
  await driver.request('POST', driver.sessionPath('/frame'), { id: index });
  try {
    return await work();
  } finally {
    await driver.request('POST', driver.sessionPath('/frame'), { id: null });
  }
}

export const journeys = [
  {
    name: 'transport refuses strangers, unpreflighted and oversized calls',
    async run(context) {
      const driver = await launch(context, makeUser('light'));
      try {
        const set = await callFromPage(driver, 'session_set', { key: KEY, value: KEPT });
        assert.equal(set.status, 200, JSON.stringify(set));
        const change = JSON.stringify({ key: KEY, value: 'changed by a refused call' });

        // A simple request (no preflight) from the page itself.
        for (const type of ['text/plain', null, 'application/x-www-form-urlencoded']) {
          const plain = await rawPost(driver, 'session_set', change, type);
          assert.equal(plain.status, 415, `${type}: ${JSON.stringify(plain)}`);
          assert.equal(plain.text, "a command's arguments are sent as application/json");
        }
        assert.equal(await storedValue(driver), KEPT);

        // A body of 9 MiB is refused before any command sees it.
        const huge = await callFromPage(driver, 'session_set', { key: KEY, value: 'x'.repeat(9 * 1024 * 1024) });
        assert.equal(huge.status, 413, JSON.stringify({ ...huge, text: huge.text?.slice(0, 200) }));
        assert.equal(huge.text, 'request body too large');
        assert.equal(await storedValue(driver), KEPT);

        // An argument error, then the same command with its arguments right.
        const wrong = await callFromPage(driver, 'session_set', { key: KEY, value: 7 });
        assert.equal(wrong.status, 400);
        assert.match(wrong.text, /`value`/);
        assert.equal(await storedValue(driver), KEPT);
        const again = await callFromPage(driver, 'session_set', { key: KEY, value: KEPT });
        assert.equal(again.status, 200, JSON.stringify(again));

        // A sandboxed frame has an opaque origin: its calls are refused at the preflight.
        assert.equal(await addBlobFrame(driver, 'allow-scripts'), true, 'the sandboxed blob frame loaded');
        const foreign = await inFrame(driver, 0, () =>
          driver.executeAsync(
            `const [body, done] = arguments;
             fetch('ipc://localhost/session_set', { method: 'POST', headers: { 'content-type': 'application/json' }, body })
               .then(async (r) => done({ status: r.status, text: await r.text() }), (e) => done({ error: String(e) }));`,
            [change],
          ),
        );
        assert.ok(foreign.error || foreign.status === 403, JSON.stringify(foreign));
        // Even a simple request, which skips the preflight, runs nothing.
        await inFrame(driver, 0, () => rawPost(driver, 'session_set', change, 'text/plain'));
        assert.equal(await storedValue(driver), KEPT);

        // A frame with a blob: document of the page's own origin (as previews use) loads and may call.
        assert.equal(await addBlobFrame(driver, null), true, 'the blob frame loaded');
        const own = await inFrame(driver, 1, () =>
          driver.executeAsync(
            `const done = arguments[0];
             fetch('ipc://localhost/app_info', { method: 'POST', headers: { 'content-type': 'application/json' }, body: '{}' })
               .then((r) => done(r.status), (e) => done(String(e)));`,
          ),
        );
        assert.equal(own, 200);

        // The main view never leaves the application's page for a document the page made.
        await driver.execute(
          `location.href = URL.createObjectURL(new Blob(['<p>elsewhere</p>'], { type: 'text/html' }));`,
        );
        await driver.execute("location.href = 'data:text/html,<p>elsewhere</p>';");
        await new Promise((resolve) => setTimeout(resolve, 1000));
        assert.match(await driver.execute('return location.href;'), /^corvane:\/\/localhost\//);
        assert.equal(await storedValue(driver), KEPT);
      } finally {
        await driver.stop();
      }
    },
  },
];
