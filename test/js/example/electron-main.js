// electron-main.js: the main process of an Electron application that shows the
// front application's selection in a small window. Electron runs it as the
// application's main script ("main" in its package.json); its tests call
// start() with a stand-in for the electron module and the simulated desktop.
const path = require('node:path');
const { status } = require('frontmost-selection/backend');
const { watchSelection } = require('frontmost-selection/watch');
const { readSelection } = require('frontmost-selection/read');

// Where macOS lists the applications trusted for Accessibility.
const ACCESSIBILITY_SETTINGS = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility';

/** An error as the window gets it: plain values only cross IPC. @param {any} error */
const plainError = (error) => ({ code: error.code, message: error.message });

/**
 * Starts the application once Electron is ready: the window, the permission flow, the watcher and the IPC.
 * @param {any} electron the electron module, or a stand-in with the same parts
 * @param {{ desktop?: import('frontmost-selection').SelectionModule }} [options] the module to read (default: the module itself)
 */
async function start(electron, { desktop } = {}) {
  const { app, BrowserWindow, ipcMain, shell } = electron;
  const selection = desktop || require('frontmost-selection');
  await app.whenReady();
  const window = new BrowserWindow({
    width: 420, height: 160, show: true,
    webPreferences: { preload: path.join(__dirname, 'electron-preload.js'), contextIsolation: true },
  });
  window.loadFile(path.join(__dirname, 'index.html'));

  // The permission flow: tell the window what is missing, and where macOS has not trusted the application
  // yet, let the system ask the user once. The watcher below hears the grant: nothing is checked again by hand.
  const sendStatus = async () => {
    const { ready, causes } = await status({ desktop: selection });
    window.webContents.send('status', { ready, causes: causes.filter(({ code }) => code !== 'SIMULATED') });
    return causes;
  };
  const causes = await sendStatus();
  if (causes.some(({ code }) => code === 'ACCESSIBILITY_NOT_TRUSTED')) await selection.checkAccessibilityPermissions(true);
  ipcMain.handle('open-settings', () => shell.openExternal(ACCESSIBILITY_SETTINGS));

  // Every change of the selection goes to the window, with where it is on screen.
  const watcher = watchSelection({ desktop: selection, bounds: true });
  watcher.on('change', ({ selection: current, error }) => {
    window.webContents.send('selection', error ? { error: plainError(error) } : { selection: current });
    if (error && error.code === 'ERR_PERMISSION_NOT_ENABLED') sendStatus();
  });
  // A read when the window asks for one, within half a second.
  ipcMain.handle('read-selection', () => readSelection({ desktop: selection, timeout: 500 })
    .then((reading) => ({ selection: reading }), (error) => ({ error: plainError(error) })));

  app.on('window-all-closed', () => {
    watcher.close();
    app.quit();
  });
  return { window, watcher };
}

module.exports = { start };

// Under Electron, this is the main script; under Node.js (its tests), a module.
if (process.versions.electron) start(require('electron'));
