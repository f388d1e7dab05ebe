'use strict';
// Applications that work against the module: a fake accessible application
// (fake_app.py) that claims huge counts, answers slowly or never, or floods
// the bus with events. Every call still settles, with one of its documented
// outcomes, within its bound, and the module reads a real application again
// afterwards.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const { Session, skipReason, poll, readsRightThroughWindowFlood } = require('./session');

const reason = skipReason();

// A whole call's deadline is 2 s; what settles later is late.
const CALL_BOUND_MS = 2500;

// Each case: the fake application's configuration, and what getSelection()
// and getFrontProcessID() may answer (fake: the fake application's pid).
const CASES = [
  { name: 'an application that claims 2^31 children, all null', config: { children: 2 ** 31 - 1 },
    front: 'fake', selection: 'no valid selection' },
  { name: 'an application that answers each request in 900 ms', config: { delay: 0.9, focused: true },
    front: 'any', selection: 'any' },
  { name: 'an application whose 64 windows never answer GetState',
    config: { windows: 64, active: null, never: ['GetState'], announce: false }, front: 0, selection: 'no front process' },
  { name: 'an application with 600 selections of 1 MB', config: { focused: true, selections: [600, 1 << 20] },
    front: 'fake', selection: 'no valid selection' },
  { name: 'an application whose active window is the 81st of 100', config: { windows: 100, active: 80, announce: false },
    front: 'fake', selection: 'no valid selection' },
  { name: 'an application with three selections', config: { focused: true, selections: [3, 4] },
    front: 'fake', selection: 'xxxx\nxxxx\nxxxx' },
  // Its objects are read as far as the call's bounds go; the characters of
  // those past them stay.
  { name: 'an application whose text embeds objects without end', config: { focused: true, selections: [1, 8], embeds: 'links' },
    front: 'fake', selection: /^\uFFFC{8,100000}$/ },
  // A link that is its own object (as a browser's links are) is read as any
  // object is.
  { name: 'an application that names a link and its object by the same path',
    config: { focused: true, selections: [1, 8], embeds: 'same path' }, front: 'fake', selection: /^\uFFFC{8,100000}$/ },
];

// Answers of the wrong type (member, and its answer's signature and value),
// each from an application that is otherwise sound: its active window
// announced, its text element focused, with 'xxxxx' selected. What a call
// reads past each: the front application, unless the wrong answer is the
// one that tells a window is active (then nothing is in front), and the
// selection where the wrong answer is not one the read needs.
const WRONG = [
  { member: 'Get.Parent', answer: ['s', 'a string'], selection: 'xxxxx' },
  { member: 'Get.ChildCount', answer: ['s', 'many'], selection: 'xxxxx' },
  { member: 'GetChildAtIndex', answer: ['i', 3], selection: 'xxxxx' },
  { member: 'GetRole', answer: ['s', 'frame'], selection: 'no valid selection' },
  { member: 'GetState', answer: ['s', 'active'], selection: 'no front process' },
  { member: 'GetInterfaces', answer: ['i', 7], selection: 'no valid selection' },
  { member: 'GetNSelections', answer: ['s', 'one'], selection: 'no valid selection' },
  { member: 'GetSelection', answer: ['au', [0, 5]], selection: 'no valid selection' },
  { member: 'GetText', answer: ['i', 5], selection: 'no valid selection' },
  { member: 'GetApplicationBusAddress', answer: ['i', 7], selection: 'xxxxx' },
];

// Addresses of its own that an application may give for its requests
// (GetApplicationBusAddress), none of which may be spoken to (fake_app.py);
// "foreign" is a real application's, running beside it.
const OWN_ADDRESSES = ['silent', 'closing', 'garbage', 'huge', 'absent', 'tcp', 'bus', 'foreign'];

function rssOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) * 1024;
}

describe('hostile applications', { skip: reason || false }, () => {
  let session;
  let selection;

  // Makes the call and checks it settles within the bound with one of `allowed`.
  async function settles(call, check) {
    const started = performance.now();
    const outcome = await call().then((value) => ({ value }), (error) => ({ error: error.message }));
    const elapsed = performance.now() - started;
    assert.ok(elapsed < CALL_BOUND_MS, `settled after ${elapsed.toFixed(0)} ms: ${JSON.stringify(outcome)}`);
    check(outcome);
    return elapsed;
  }

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    await session.startAccessibilityBus();
    selection = require('frontmost-selection');
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('every call settles within its bound, with a documented outcome', async (t) => {
    for (const { name, config, front, selection: wanted } of CASES) {
      await t.test(name, async () => {
        const fake = await session.startFakeApp(config);
        const frontPid = front === 'fake' ? fake.pid : front;
        if (front !== 'any') {
          await poll(async () => (await selection.getFrontProcessID()) === frontPid, `pid ${frontPid} in front`);
        }
        let slowest = 0;
        for (let i = 0; i < 3; i++) {
          slowest = Math.max(slowest, await settles(() => selection.getFrontProcessID(), ({ value }) => {
            if (front !== 'any') assert.strictEqual(value, frontPid);
          }));
          slowest = Math.max(slowest, await settles(() => selection.getSelection(), ({ value, error }) => {
            if (wanted === 'any') {
              assert.ok(error === 'no front process' || error === `no valid selection, pid:${fake.pid}`, error);
            } else if (wanted === 'no valid selection') {
              assert.strictEqual(error, `no valid selection, pid:${fake.pid}`);
            } else if (wanted === 'no front process') {
              assert.strictEqual(error, 'no front process');
            } else if (wanted instanceof RegExp) {
              assert.match(value.text, wanted);
            } else {
              assert.strictEqual(value.text, wanted);
            }
          }));
        }
        t.diagnostic(`${name}: slowest call ${slowest.toFixed(0)} ms`);
        await fake.quit();
      });
    }
  });

  test('readSelection settles by its timeout whatever the application does', async (t) => {
    const { readSelection } = require('frontmost-selection/read');
    // Each application is read once: one that let a request's time run out
    // is then left alone for a while, and a read of it fails at once.
    const hung = [
      { name: 'an application that never tells how many selections it has', config: { focused: true, never: ['GetNSelections'] },
        front: true },
      { name: 'an application that answers each request in 900 ms', config: { focused: true, delay: 0.9 }, front: false },
    ];
    for (const { name, config, front } of hung) {
      await t.test(name, async () => {
        const fake = await session.startFakeApp(config);
        try {
          if (front) await poll(async () => (await selection.getFrontProcessID()) === fake.pid, `pid ${fake.pid} in front`);
          const started = performance.now();
          const error = await readSelection({ timeout: 500 }).then(() => null, (rejected) => rejected);
          const elapsed = performance.now() - started;
          t.diagnostic(`${name}: settled in ${elapsed.toFixed(0)} ms (${error && error.code})`);
          assert.ok(elapsed <= 600, `settled after ${elapsed.toFixed(0)} ms`);
          // In front, it ran out of the read's time; not found in front in that time, nothing is.
          const codes = front ? ['ERR_READ_TIMEOUT'] : ['ERR_NO_FRONT_PROCESS', 'ERR_READ_TIMEOUT'];
          assert.ok(error && codes.includes(error.code), String(error));
          if (front) assert.deepStrictEqual([error.pid, error.timeout], [fake.pid, 500]);
        } finally {
          await fake.quit();
        }
      });
    }
    // The deadline is the read's own: longer than a call's 2 s, a slow
    // application is read to the end (the first read of it takes more
    // round trips than fit in 2 s).
    await t.test('an application that answers each request in 900 ms, read with timeout: 15000', async () => {
      const fake = await session.startFakeApp({ focused: true, delay: 0.9 });
      try {
        const started = performance.now();
        const reading = await readSelection({ timeout: 15000 });
        t.diagnostic(`read with timeout 15000 in ${(performance.now() - started).toFixed(0)} ms`);
        assert.deepStrictEqual({ text: reading.text, pid: reading.application.pid }, { text: 'xxxxx', pid: fake.pid });
      } finally {
        await fake.quit();
      }
    });
  });

  test('answers of the wrong type fail their request only', async (t) => {
    for (const { member, answer, selection: wanted } of WRONG) {
      await t.test(member, async () => {
        const fake = await session.startFakeApp({ focused: true, wrong: { [member]: answer } });
        try {
          const front = wanted === 'no front process' ? 0 : fake.pid;
          await poll(async () => (await selection.getFrontProcessID()) === front, `pid ${front} in front`);
          for (let i = 0; i < 3; i++) {
            await settles(() => selection.getSelection(), ({ value, error }) => {
              if (wanted === 'no front process') {
                assert.strictEqual(error, wanted);
              } else if (wanted === 'no valid selection') {
                assert.strictEqual(error, `no valid selection, pid:${fake.pid}`);
              } else {
                assert.deepStrictEqual({ text: value && value.text, error }, { text: wanted, error: undefined });
              }
            });
          }
        } finally {
          await fake.quit();
        }
      });
    }
  });

  test('an own address that cannot be spoken to: its requests go over the bus', async (t) => {
    const other = await session.startApp();
    await other.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    t.after(() => other.quit());
    await poll(async () => (await selection.getFrontProcessID()) === other.pid, 'the real application in front');
    for (const kind of OWN_ADDRESSES) {
      await t.test(kind, async (t) => {
        const fake = await session.startFakeApp({ focused: true, own_address: kind });
        try {
          await poll(async () => (await selection.getFrontProcessID()) === fake.pid, `pid ${fake.pid} in front`);
          const times = [];
          const before = process.memoryUsage().rss;
          let peak = before;
          for (let i = 0; i < 3; i++) {
            times.push(await settles(() => selection.getSelection(), ({ value, error }) => {
              assert.deepStrictEqual({ text: value && value.text, error }, { text: 'xxxxx', error: undefined });
            }));
            peak = Math.max(peak, process.memoryUsage().rss);
          }
          t.diagnostic(`${kind}: reads took ${times.map((ms) => ms.toFixed(0)).join(', ')} ms; ` +
            `host ${(before / 2 ** 20).toFixed(1)} MB -> peak ${(peak / 2 ** 20).toFixed(1)} MB`);
          // Given up once, the address is not tried again.
          assert.ok(Math.max(times[1], times[2]) < 240, `reads took ${times.map((ms) => ms.toFixed(0)).join(', ')} ms`);
        } finally {
          await fake.quit();
        }
      });
    }
  });

  // What is sent to the module's connection for requests between calls is
  // read and dropped as it comes: none of it waits for the next call.
  test('junk sent to the module\'s connection while it is idle (500 MB) fails no later read', async (t) => {
    const fake = await session.startFakeApp({ focused: true });
    const flooder = await session.startForger();
    try {
      await poll(async () => (await selection.getFrontProcessID()) === fake.pid, 'the application in front');
      assert.strictEqual((await selection.getSelection()).text, 'xxxxx');
      const before = process.memoryUsage().rss;
      const started = performance.now();
      await flooder.command({ junk: 500 }, 120000);
      const sent = performance.now() - started;
      let peak = process.memoryUsage().rss;
      const wrong = [];
      let slowest = 0;
      for (let i = 0; i < 20; i++) {
        const began = performance.now();
        const read = await selection.getSelection().then((value) => value.text, (error) => error.message);
        slowest = Math.max(slowest, performance.now() - began);
        if (read !== 'xxxxx') wrong.push(read);
        peak = Math.max(peak, process.memoryUsage().rss);
      }
      t.diagnostic(`500 MB sent in ${sent.toFixed(0)} ms; the next 20 reads: ${wrong.length} wrong, the slowest ` +
        `${slowest.toFixed(1)} ms; host ${(before / 2 ** 20).toFixed(0)} MB -> peak ${(peak / 2 ** 20).toFixed(0)} MB`);
      assert.deepStrictEqual(wrong, []);
      assert.ok(peak - before < 100 * 2 ** 20, 'the host grew by more than 100 MB');
    } finally {
      await flooder.quit();
      await fake.quit();
    }
  });

  // A password field's text never crosses the bus: no request of the Text
  // interface reaches an object while it is one, whether it is focused or
  // embedded in the text read, and whether it was one at the last read or
  // became one since (the application logs every request it receives).
  test('no request for text reaches a password field, embedded or focused, even the first read after it became one',
    async (t) => {
      const TEXT = 'org.a11y.atspi.Text';
      const textTo = (requests, path) => requests.filter(([interfaceName, , at]) => at === path &&
        (interfaceName === TEXT || interfaceName === 'org.a11y.atspi.EditableText'));
      const base = '/org/a11y/atspi/accessible';
      await t.test('embedded in the text read', async () => {
        const fake = await session.startFakeApp({ focused: true, password: 'embedded', log: true });
        try {
          await poll(async () => (await selection.getFrontProcessID()) === fake.pid, 'the fake application in front');
          for (let i = 0; i < 3; i++) {
            const read = await selection.getSelection();
            assert.strictEqual(read.text, 'abcd', `read ${i}`);
          }
          const { requests } = await fake.command({ requests: true });
          assert.ok(textTo(requests, `${base}/text`).length > 0, 'the text around it was read');
          assert.deepStrictEqual(textTo(requests, `${base}/text/0`), []);
        } finally {
          await fake.quit();
        }
      });
      await t.test('focused, a password field since the last read', async () => {
        const fake = await session.startFakeApp({ focused: true, log: true });
        try {
          await poll(async () => (await selection.getFrontProcessID()) === fake.pid, 'the fake application in front');
          for (let i = 0; i < 2; i++) assert.strictEqual((await selection.getSelection()).text, 'xxxxx');
          await fake.command({ role: 'password' });
          await fake.command({ requests: true });
          for (let i = 0; i < 2; i++) {
            const read = await selection.getSelection();
            assert.deepStrictEqual({ text: read.text, editable: read.editable }, { text: '', editable: true }, `read ${i}`);
          }
          const { requests } = await fake.command({ requests: true });
          assert.ok(requests.some(([, member, at]) => member === 'GetRole' && at === `${base}/text`), 'its role was asked');
          assert.deepStrictEqual(textTo(requests, `${base}/text`), []);
          await fake.command({ role: 'text' });
          assert.strictEqual((await selection.getSelection()).text, 'xxxxx', 'a text field again');
        } finally {
          await fake.quit();
        }
      });
    });

  // A read asks nothing twice: what it asks ahead (what the last read of the
  // same element asked after its first round trip) and what it asks itself
  // go once each (the log names a request's member and object, not its
  // arguments: none of these reads asks one member of one object twice).
  // The reads after the first, which finds the focus and what it declares.
  test('each read asks each request once, whatever it asks ahead', async (t) => {
    const scenes = [
      ['a text element', { focused: true, log: true }, 'xxxxx'],
      ['text around an embedded object', { focused: true, password: 'embedded', log: true }, 'abcd'],
    ];
    for (const [name, config, text] of scenes) {
      await t.test(name, async () => {
        const fake = await session.startFakeApp(config);
        try {
          await poll(async () => (await selection.getFrontProcessID()) === fake.pid, 'the fake application in front');
          assert.strictEqual((await selection.getSelection()).text, text, 'the first read');
          await fake.command({ requests: true });
          for (let i = 1; i <= 3; i++) {
            assert.strictEqual((await selection.getSelection()).text, text, `read ${i}`);
            const { requests } = await fake.command({ requests: true });
            const seen = new Set();
            const twice = requests.map((request) => request.join(' ')).filter((key) => seen.has(key) || !seen.add(key));
            assert.deepStrictEqual(twice, [], `read ${i} asked ${requests.map(([, member, at]) => `${member} ${at}`).join(', ')}`);
          }
        } finally {
          await fake.quit();
        }
      });
    }
  });

  // What a richer read asks besides the selection's text (where it is, what
  // is around it) is asked ahead by the next richer read of the same
  // element, never by a read of the text alone.
  test('a getSelection() after readSelection() with context, caret and window asks what one after a getSelection() asks', async () => {
    const { readSelection } = require('frontmost-selection/read');
    const fake = await session.startFakeApp({ focused: true, log: true, extents: [10, 20, 30, 40] });
    try {
      await poll(async () => (await selection.getFrontProcessID()) === fake.pid, 'the fake application in front');
      const asked = async (read) => {
        await fake.command({ requests: true });
        await read();
        return (await fake.command({ requests: true })).requests.map(([, member, at]) => `${member} ${at}`).sort();
      };
      const alone = () => selection.getSelection();
      const richer = () => readSelection({ context: { before: 2, after: 2 }, caret: true, window: true });
      await alone();
      await alone();
      const afterAlone = await asked(alone);
      for (let i = 0; i < 2; i++) assert.strictEqual((await richer()).text, 'xxxxx');
      assert.deepStrictEqual(await asked(alone), afterAlone);
    } finally {
      await fake.quit();
    }
  });

  // A client beside them that watches the module's requests and forges
  // answers to them, at once and ahead of the next read's: a read takes the
  // application's answers only, over the bus as beside the application's own
  // socket (where the address and the process behind it are asked over the bus).
  test('a client that eavesdrops and forges answers: none is taken, the real ones are read', async (t) => {
    const kinds = [
      ['over the bus', () => session.startFakeApp({ focused: true }), 'xxxxx'],
      ["beside an application's own socket", async () => {
        const app = await session.startApp();
        await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
        return app;
      }, 'Hello'],
    ];
    for (const [kind, start, real] of kinds) {
      await t.test(kind, async () => {
        const app = await start();
        const forger = await session.startForger();
        try {
          await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
          const outcomes = { forged: 0, real: 0, other: [] };
          for (let i = 0; i < 40; i++) {
            const read = await selection.getSelection().then((value) => value, (error) => ({ error: error.message }));
            if ((read.text || '').includes('FORGED') || (read.application && read.application.pid !== app.pid)) {
              outcomes.forged += 1;
            } else if (read.text === real) {
              outcomes.real += 1;
            } else {
              outcomes.other.push(read.error || read.text);
            }
          }
          const { forged: sent } = await forger.command({});
          t.diagnostic(`${sent} answers forged; read ${outcomes.real} real, ${outcomes.forged} forged of 40; ` +
            `otherwise ${JSON.stringify(outcomes.other.slice(0, 5))}`);
          assert.ok(sent > 0, "no answer forged");
          assert.strictEqual(outcomes.forged, 0);
          assert.ok(outcomes.real >= 35, `${outcomes.real} of 40 real reads`);
        } finally {
          await forger.quit();
          await app.quit();
        }
      });
    }
  });

  test('an event flood: memory stays bounded and answers are right again within a second of its end', async (t) => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getSelection()).text === 'Hello', 'the application read');
    const daemon = session.a11yBusDaemonPid();
    for (const kind of ['property', 'children', 'focus', 'active', 'selection']) {
      await t.test(kind, async () => {
        const fake = await session.startFakeApp({ announce: false });
        const before = { daemon: rssOf(daemon), host: process.memoryUsage().rss };
        const flooding = fake.command({ flood: kind, rate: 10000, seconds: 5 }, 30000);
        let peak = { ...before };
        let flooded;
        flooding.then((reply) => { flooded = reply.flooded; });
        while (flooded === undefined) {
          await selection.getSelection().catch(() => {});
          peak = { daemon: Math.max(peak.daemon, rssOf(daemon)), host: Math.max(peak.host, process.memoryUsage().rss) };
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
        const ended = performance.now();
        await poll(async () => (await selection.getSelection()).text === 'Hello', 'the right answer after the flood');
        const rightAfter = performance.now() - ended;
        const afterwards = { daemon: rssOf(daemon), host: process.memoryUsage().rss };
        const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MB`;
        t.diagnostic(`${flooded} events; bus daemon ${mb(before.daemon)} -> ${mb(peak.daemon)} -> ${mb(afterwards.daemon)}; ` +
          `host ${mb(before.host)} -> ${mb(peak.host)} -> ${mb(afterwards.host)}; right again after ${rightAfter.toFixed(0)} ms`);
        assert.ok(flooded >= 10000, `only ${flooded} events sent`);
        assert.ok(rightAfter < 1000, `right again only after ${rightAfter.toFixed(0)} ms`);
        assert.ok(peak.daemon - before.daemon < 64 * 2 ** 20, `the bus daemon grew by ${mb(peak.daemon - before.daemon)}`);
        assert.ok(peak.host - before.host < 30 * 2 ** 20, `the host grew by ${mb(peak.host - before.host)}`);
        await fake.quit();
      });
    }
    await app.quit();
  });

  test('window activations and deactivations flooded by another application, no window manager: every read is right', async () => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    try {
      await readsRightThroughWindowFlood(session, selection, app);
    } finally {
      await app.quit();
    }
  });

  // Without a window manager each application says itself when its window
  // is active and when no longer; the two arrive in either order.
  test('a deactivation that arrives after the next window\'s activation, no window manager: that one is in front at once', async () => {
    const first = await session.startFakeApp({});
    const second = await session.startFakeApp({ active: null, announce: false });
    try {
      await poll(async () => (await selection.getFrontProcessID()) === first.pid, 'the first application in front');
      await second.command({ activate: 0 });
      await first.command({ deactivate: true });
      await new Promise((resolve) => setTimeout(resolve, 100));
      for (let i = 0; i < 5; i++) assert.strictEqual(await selection.getFrontProcessID(), second.pid, `call ${i}`);
    } finally {
      await second.quit();
      await first.quit();
    }
  });

  test('a front window that goes away unannounced, another active instead: that one is found', async () => {
    const fake = await session.startFakeApp({ windows: 2, active: 0 });
    try {
      await poll(async () => (await selection.getFrontProcessID()) === fake.pid, 'the fake application in front');
      await fake.command({ replace: 1 });
      // The window its application said is gone is let go of between calls.
      await new Promise((resolve) => setTimeout(resolve, 300));
      for (let i = 0; i < 5; i++) assert.strictEqual(await selection.getFrontProcessID(), fake.pid, `call ${i}`);
    } finally {
      await fake.quit();
    }
  });

  test('afterwards a real application reads as before', async () => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 7, end: 12 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    assert.deepStrictEqual(await selection.getSelection(),
      { text: 'world', editable: true, application: { pid: app.pid, name: app.executableName } });
  });
});
