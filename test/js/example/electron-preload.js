// electron-preload.js: the window's preload script. It gives the page
// `window.selection`: the changes and the status the main process sends, a
// read on demand, and the way to the Accessibility settings. Its tests call
// expose() with stand-ins for contextBridge and ipcRenderer.

/**
 * @param {{ contextBridge: any, ipcRenderer: any }} electron the parts of the electron module a preload script has
 */
function expose({ contextBridge, ipcRenderer }) {
  contextBridge.exposeInMainWorld('selection', {
    /** @param {(change: unknown) => void} listener */
    onChange: (listener) => ipcRenderer.on('selection', (/** @type {unknown} */ _event, /** @type {unknown} */ change) => listener(change)),
    /** @param {(status: unknown) => void} listener */
    onStatus: (listener) => ipcRenderer.on('status', (/** @type {unknown} */ _event, /** @type {unknown} */ status) => listener(status)),
    read: () => ipcRenderer.invoke('read-selection'),
    openSettings: () => ipcRenderer.invoke('open-settings'),
  });
}

module.exports = { expose };

if (process.versions.electron) expose(require('electron'));
