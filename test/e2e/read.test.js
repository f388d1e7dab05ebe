'use strict';
// readSelection on a real Linux desktop: a GTK 3 entry read through AT-SPI,
// and xterm (which AT-SPI does not see) through X's PRIMARY selection. Bounds
// are not read on Linux yet, and copy adds nothing there.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { Session, skipReason, poll, onPath } = require('./session');

const missing = ['openbox', 'xdotool'].filter((command) => !onPath(command));
if (missing.length > 0 && process.env.FRONTMOST_SELECTION_E2E === 'require') {
  throw new Error(`the end-to-end tests of readSelection must run, but cannot: missing ${missing.join(', ')}`);
}
const reason = skipReason() || (missing.length > 0 ? `missing: ${missing.join(', ')}` : null);

describe('readSelection on a real desktop', { skip: reason || false }, () => {
  let session;
  let selection;
  let readSelection;

  before(async () => {
    session = new Session();
    await session.startDesktop();
    selection = require('frontmost-selection');
    ({ readSelection } = require('frontmost-selection/read'));
  });

  after(async () => {
    if (session) await session.stop();
  });

  const inFront = (pid) => poll(async () => (await selection.getFrontProcessID()) === pid, `pid ${pid} in front`);

  test('a GTK 3 entry: what getSelection reads, from accessibility, with no bounds', async () => {
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await session.activate(['--pid', String(app.pid)]);
    await inFront(app.pid);
    for (const options of [{}, { bounds: false }, { copy: 'keys', timeout: 500 }]) {
      const reading = await poll(async () => {
        const read = await readSelection(options).catch(() => null);
        return read && read.text === 'Hello' ? read : null;
      }, 'the entry read');
      assert.deepStrictEqual(reading, {
        text: 'Hello', editable: true, application: { pid: app.pid, name: app.executableName }, bounds: null, source: 'accessibility',
      });
    }
    await session.end(app);
  });

  test('xterm: X\'s PRIMARY selection, source "primary"', { skip: onPath('xterm') ? false : 'no xterm' }, async () => {
    const xterm = session.start('xterm', ['-geometry', '80x10+0+0', '-e', 'sh', '-c', 'echo hello from xterm; exec sleep 600'],
      { stdio: 'ignore', env: session.env });
    const window = await session.activate(['--pid', String(xterm.pid)]);
    await inFront(xterm.pid);
    session.xdotool(['mousemove', '--window', window, '40', '8', 'click', '--repeat', '3', '--delay', '80', '1']);
    const reading = await poll(async () => {
      const read = await readSelection({ copy: 'menu' }).catch(() => null);
      return read && read.text === 'hello from xterm\n' ? read : null;
    }, 'the xterm line read');
    assert.deepStrictEqual(reading, {
      text: 'hello from xterm\n', editable: false, application: { pid: xterm.pid, name: 'xterm' }, bounds: null, source: 'primary',
    });
    await session.end(xterm);
  });
});
