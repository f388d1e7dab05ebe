'use strict';
// The module before and after the accessibility bus exists. Its own file, so
// that this process's module meets a session without the bus first.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { Session, skipReason, poll } = require('./session');

const reason = skipReason();

describe('the accessibility bus', { skip: reason || false }, () => {
  let session;
  let selection;

  before(async () => {
    session = new Session();
    await session.startDisplayAndBus();
    session.adopt();
    selection = require('frontmost-selection');
  });

  after(async () => {
    if (session) await session.stop();
  });

  test('without it nothing is trusted and nothing is in front', async () => {
    const answers = {
      checkAccessibilityPermissions: await selection.checkAccessibilityPermissions(false),
      prompted: await selection.checkAccessibilityPermissions(true),
      getFrontProcessID: await selection.getFrontProcessID(),
      getFrontApplicationName: await selection.getFrontApplicationName(),
      getFrontApplicationPosition: await selection.getFrontApplicationPosition(),
      checkInputMonitoringPermissions: await selection.checkInputMonitoringPermissions(),
      askForInputMonitoringAccess: await selection.askForInputMonitoringAccess(),
    };
    assert.deepStrictEqual(answers, {
      checkAccessibilityPermissions: false,
      prompted: false,
      getFrontProcessID: 0,
      getFrontApplicationName: '',
      getFrontApplicationPosition: '0,0',
      checkInputMonitoringPermissions: 'authorized',
      askForInputMonitoringAccess: 'authorized',
    });
    await assert.rejects(selection.getSelection(), { message: 'no front process' });
  });

  test('once it starts, with no application yet, then with one', async () => {
    await session.startAccessibilityBus();
    await poll(() => selection.checkAccessibilityPermissions(false), 'the module to find the accessibility bus');
    assert.strictEqual(await selection.getFrontProcessID(), 0);
    await assert.rejects(selection.getSelection(), { message: 'no front process' });

    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'late start', start: 0, end: 4 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'the application in front');
    assert.deepStrictEqual(await selection.getSelection(),
      { text: 'late', editable: true, application: { pid: app.pid, name: app.executableName } });
  });
});
