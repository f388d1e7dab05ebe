'use strict';
// isSelectionError: true for each of getSelection()'s rejections, and for nothing else.
const test = require('node:test');
const assert = require('node:assert');
const vm = require('node:vm');
const { isSelectionError } = require('frontmost-selection/errors');
const { desktop, editorScene, EDITOR_PID } = require('./helpers');

test('each rejection of getSelection() is a selection error', async () => {
  const scenes = [
    { trusted: true },
    { trusted: false, frontmost: EDITOR_PID, applications: [{ pid: EDITOR_PID }] },
    editorScene({ focused: { AXSelectedText: { $error: -25212 } } }),
  ];
  const codes = [];
  for (const scene of scenes) {
    desktop.load(scene);
    const error = await desktop.selection.getSelection().then(() => assert.fail('resolved'), (caught) => caught);
    assert.strictEqual(isSelectionError(error), true, error.message);
    codes.push(error.code);
  }
  assert.deepStrictEqual(codes, ['ERR_NO_FRONT_PROCESS', 'ERR_PERMISSION_NOT_ENABLED', 'ERR_NO_VALID_SELECTION']);
});

test('a read that times out rejects with a selection error of its own', async () => {
  desktop.load(editorScene({ focused: { AXSelectedText: { $hang: true } } }));
  const { readSelection } = require('frontmost-selection/read');
  const error = await readSelection({ desktop: desktop.selection, timeout: 50 }).then(() => assert.fail('resolved'), (caught) => caught);
  assert.strictEqual(isSelectionError(error), true, error.message);
  assert.deepStrictEqual([error.code, error.pid, error.timeout], ['ERR_READ_TIMEOUT', EDITOR_PID, 50]);
  desktop.reset();
});

test('other values are not', () => {
  const withCode = (code, fields = {}) => Object.assign(new Error('x'), { code, ...fields });
  const cases = [
    [withCode('ERR_NO_FRONT_PROCESS'), true],
    [withCode('ERR_NO_VALID_SELECTION', { pid: 501 }), true],
    [vm.runInNewContext('Object.assign(new Error("x"), { code: "ERR_PERMISSION_NOT_ENABLED" })'), true], // another realm's Error
    [withCode('ERR_NO_VALID_SELECTION'), false], // its pid missing
    [withCode('ERR_READ_TIMEOUT', { pid: 501, timeout: 300 }), true],
    [withCode('ERR_READ_TIMEOUT', { pid: 501 }), false], // its timeout missing
    [withCode('ERR_APPLICATION_LEFT_ALONE', { pid: 501, retryAfterMs: 812 }), true],
    [withCode('ERR_APPLICATION_LEFT_ALONE', { pid: 501, retryAfterMs: '812' }), false],
    [withCode('toString'), false], // not a code, though every object has it
    [withCode('ENOENT'), false],
    [new Error('no front process'), false],
    [{ message: 'no front process', code: 'ERR_NO_FRONT_PROCESS' }, false], // not an Error
    [null, false],
    [undefined, false],
    ['ERR_NO_FRONT_PROCESS', false],
  ];
  for (const [value, expected] of cases) assert.strictEqual(isSelectionError(value), expected, String(value && value.code));
});
