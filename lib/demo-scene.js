'use strict';
// The demo desktop that the command-line tool shows on a simulated build: an
// editor in front, trusted, with some text selected.
module.exports = {
  system: '14.0',
  trusted: true,
  inputMonitoring: 0,
  frontmost: 501,
  pointer: [640, 412],
  applications: [
    {
      pid: 501,
      executable: '/Applications/Editor.app/Contents/MacOS/Editor',
      bundleIdentifier: 'com.example.editor',
      attributes: {
        AXFocusedWindow: { id: 'window', AXTitle: 'Notes.txt', AXPosition: { $point: [200, 120] }, AXSize: { $size: [880, 600] } },
        AXFocusedUIElement: {
          id: 'document',
          AXRole: 'AXTextArea',
          AXSelectedText: 'Hello from the simulated desktop',
        },
      },
    },
  ],
};
