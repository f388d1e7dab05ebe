'use strict';
// The module on Wayland: weston (on its X11 backend, in the virtual display)
// and GNOME's mutter (headless) as the compositor, neither offering
// data-control nor telling the front window, a GTK 3 application as its
// client, and the module in a process that is given no X display, as a
// Wayland session's are. AT-SPI reads it as under X11; the X11 fallbacks
// have no display to ask.
const { describe, test, before, after } = require('node:test');
const assert = require('node:assert');
const { Session, skipReason, poll, onPath } = require('./session');

const COMPOSITORS = [
  { name: 'weston', title: 'weston', package: 'weston' },
  { name: 'mutter', title: 'GNOME\'s mutter', package: 'mutter' },
];

for (const compositor of COMPOSITORS) {
  let reason = skipReason();
  if (!reason && !onPath(compositor.name)) {
    reason = `missing: ${compositor.name} (Debian package ${compositor.package})`;
    if (process.env.FRONTMOST_SELECTION_E2E === 'require') {
      throw new Error(`the Wayland end-to-end tests must run, but cannot: ${reason}`);
    }
  }
  describeOn(compositor, reason);
}

function describeOn(compositor, reason) {
  describe(`a GTK 3 application on Wayland under ${compositor.title}`, { skip: reason || false }, () => {
    let session;
    let selection;
    let app;

    before(async () => {
      session = new Session();
      await session.startDisplayAndBus();
      await session.startAccessibilityBus();
      const wayland = await session.startWaylandCompositor(compositor.name);
      session.adopt();
      delete process.env.DISPLAY;
      process.env.WAYLAND_DISPLAY = wayland.WAYLAND_DISPLAY;
      selection = require('frontmost-selection');
      app = await session.startApp([], wayland);
    });

    after(async () => {
      if (session) await session.stop();
    });

    test('reads the selection of the window the compositor activated', async () => {
      await app.command({ show: 'entry', text: 'Hello, Wayland', start: 7, end: 14 });
      await poll(async () => (await selection.getFrontProcessID()) === app.pid, `pid ${app.pid} in front`);
      assert.strictEqual(await selection.getFrontApplicationName(), app.executableName);
      assert.deepStrictEqual(await selection.getSelection(),
        { text: 'Wayland', editable: true, application: { pid: app.pid, name: app.executableName } });
      // No global coordinates on Wayland: where the selection is goes unsaid.
      const { readSelection } = require('frontmost-selection/read');
      assert.deepStrictEqual(await readSelection(), {
        text: 'Wayland', editable: true, application: { pid: app.pid, name: app.executableName }, bounds: null, source: 'accessibility',
      });
    });

    test('no window active: no front process, and no X display to ask instead', async () => {
      await app.command({ hide: true });
      await poll(async () => (await selection.getFrontProcessID()) === 0, 'no application in front');
      await assert.rejects(selection.getSelection(), { message: 'no front process' });
    });
  });
}
