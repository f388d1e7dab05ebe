// The Electron example's main process and preload script, run on the simulated desktop with stand-ins for electron.
const test = require('node:test');
const assert = require('node:assert');
const desktop = require('frontmost-selection/desktop');
const { once } = require('frontmost-selection/watch');
const { start } = require('./electron-main');
const { expose } = require('./electron-preload');

/** Stand-ins for the parts of electron the example uses; what it was asked to do is recorded. */
function standIns() {
  /** @type {Array<[string, any]>} */
  const sent = [];
  /** @type {Map<string, (...args: any[]) => any>} */
  const handlers = new Map();
  /** @type {Map<string, () => void>} */
  const appListeners = new Map();
  const record = { sent, handlers, opened: /** @type {string[]} */ ([]), quit: false, file: '' };
  class BrowserWindow {
    webContents = { send: (/** @type {string} */ channel, /** @type {any} */ value) => sent.push([channel, value]) };
    loadFile(/** @type {string} */ file) { record.file = file; }
  }
  const electron = {
    app: {
      whenReady: async () => {},
      on: (/** @type {string} */ name, /** @type {() => void} */ listener) => appListeners.set(name, listener),
      quit: () => { record.quit = true; },
    },
    BrowserWindow,
    ipcMain: { handle: (/** @type {string} */ channel, /** @type {(...args: any[]) => any} */ handler) => handlers.set(channel, handler) },
    shell: { openExternal: async (/** @type {string} */ url) => { record.opened.push(url); } },
  };
  const emit = (/** @type {string} */ name) => /** @type {() => void} */ (appListeners.get(name))();
  return { electron, record, emit };
}

const editor = (/** @type {boolean} */ trusted) => ({
  trusted,
  inputMonitoring: 0,
  frontmost: 501,
  applications: [{
    pid: 501,
    executable: '/Applications/Editor.app/Contents/MacOS/Editor',
    attributes: { AXFocusedUIElement: { AXRole: 'AXTextArea', AXSelectedText: 'Hello', AXSelectedTextRange: { $range: 's' },
      AXBoundsForRange: { $rect: [120, 300, 64, 18] } } },
  }],
});

test('the main process: the permission flow, the watcher and a read, each sent to the window', async () => {
  desktop.load(editor(false));
  const { electron, record, emit } = standIns();
  const { watcher } = await start(electron, { desktop: desktop.selection });
  assert.match(record.file, /index\.html$/);
  // Not trusted: the window is told why, and the system asks the user once.
  assert.deepStrictEqual(record.sent[0][0], 'status');
  assert.deepStrictEqual(record.sent[0][1].causes.map((/** @type {any} */ cause) => cause.code), ['ACCESSIBILITY_NOT_TRUSTED']);
  assert.ok(desktop.calls().some((call) => call.op === 'AXIsProcessTrustedWithOptions' && call.prompt === true));
  const [first] = await once(watcher, 'change');
  assert.strictEqual(first.error && first.error.code, 'ERR_PERMISSION_NOT_ENABLED');
  // The user turns the application on in System Settings: the watcher hears it, the window gets the selection.
  desktop.load(editor(true));
  const [granted] = await once(watcher, 'change');
  assert.strictEqual(granted.selection && granted.selection.text, 'Hello');
  assert.deepStrictEqual(record.sent.at(-1), ['selection', { selection: { text: 'Hello', editable: true,
    application: { pid: 501, name: 'Editor' }, bounds: { x: 120, y: 300, width: 64, height: 18 }, source: 'accessibility' } }]);
  // The window asks for a read, and for the settings.
  const read = /** @type {(...args: any[]) => any} */ (record.handlers.get('read-selection'));
  assert.strictEqual((await read()).selection.text, 'Hello');
  await /** @type {(...args: any[]) => any} */ (record.handlers.get('open-settings'))();
  assert.deepStrictEqual(record.opened, ['x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility']);
  // The last window closed: the watcher closes with it, and nothing of the desktop is held.
  emit('window-all-closed');
  assert.deepStrictEqual([watcher.closed, record.quit], [true, true]);
  assert.strictEqual(desktop.liveValues(), 0);
  assert.deepStrictEqual(desktop.faults(), []);
  desktop.reset();
});

test('the preload script: the page reads and hears through the main process', async () => {
  /** @type {any} */
  let api;
  /** @type {Map<string, (event: unknown, value: unknown) => void>} */
  const on = new Map();
  expose({
    contextBridge: { exposeInMainWorld: (/** @type {string} */ name, /** @type {any} */ value) => { api = name === 'selection' ? value : null; } },
    ipcRenderer: {
      on: (/** @type {string} */ channel, /** @type {(event: unknown, value: unknown) => void} */ listener) => on.set(channel, listener),
      invoke: async (/** @type {string} */ channel) => ({ invoked: channel }),
    },
  });
  assert.deepStrictEqual(await api.read(), { invoked: 'read-selection' });
  assert.deepStrictEqual(await api.openSettings(), { invoked: 'open-settings' });
  /** @type {unknown[]} */
  const heard = [];
  api.onChange((/** @type {unknown} */ change) => heard.push(change));
  /** @type {(event: unknown, value: unknown) => void} */ (on.get('selection'))({}, { selection: { text: 'Hi' } });
  assert.deepStrictEqual(heard, [{ selection: { text: 'Hi' } }]);
});
