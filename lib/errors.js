'use strict';
// Telling the module's rejections apart: isSelectionError(value) says whether
// a caught value is one of the Errors getSelection(), readSelection(),
// replaceSelection() or a watcher reports.
const { isNativeError } = require('util').types;

// Each code, and the numbers its Error carries beside it.
const NUMBERS = {
  ERR_NO_FRONT_PROCESS: [],
  ERR_PERMISSION_NOT_ENABLED: [],
  ERR_NO_VALID_SELECTION: ['pid'],
  // readSelection() and the watcher only:
  ERR_READ_TIMEOUT: ['pid', 'timeout'],
  ERR_APPLICATION_LEFT_ALONE: ['pid', 'retryAfterMs'],
  // replaceSelection() only:
  ERR_NOTHING_FOCUSED: ['pid'],
  ERR_NOT_EDITABLE: ['pid'],
  ERR_PASSWORD_FIELD: ['pid'],
  ERR_FRONT_CHANGED: ['pid'],
  ERR_WRITE_TIMEOUT: ['pid'],
  ERR_NOT_PASTED: ['pid'],
  ERR_PRIMARY_ONLY: ['pid'],
};

/** Whether `value` is an Error with one of the module's codes, and the numbers that code carries. */
function isSelectionError(value) {
  if (!isNativeError(value) || !Object.prototype.hasOwnProperty.call(NUMBERS, value.code)) return false;
  return NUMBERS[value.code].every((key) => typeof value[key] === 'number');
}

module.exports = { isSelectionError };
