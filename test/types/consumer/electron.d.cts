// The electron module as the documentation's Electron example sees it, where Electron itself (and its
// declarations) are not installed: the example passes its parts on as `any`.
declare module 'electron' {
  const electron: any;
  export = electron;
}
