'use strict';
// Telling the module's rejections apart: isSelectionError(value) says whether
// a caught value is one of the Errors getSelection() or replaceSelection()
// rejects with.
const { isNativeError } = require('util').types;

const CODES = ['ERR_NO_FRONT_PROCESS', 'ERR_PERMISSION_NOT_ENABLED'];
// The codes whose Errors also carry the pid of the application in front.
const CODES_WITH_PID = [
  'ERR_NO_VALID_SELECTION',
  'ERR_NOTHING_FOCUSED', 'ERR_NOT_EDITABLE', 'ERR_PASSWORD_FIELD', 'ERR_FRONT_CHANGED',
  'ERR_WRITE_TIMEOUT', 'ERR_NOT_PASTED', 'ERR_PRIMARY_ONLY',
];

/** Whether `value` is an Error with one of the module's codes (and, for those that carry one, its pid). */
function isSelectionError(value) {
  if (!isNativeError(value)) return false;
  if (CODES.includes(value.code)) return true;
  return CODES_WITH_PID.includes(value.code) && typeof value.pid === 'number';
}

module.exports = { isSelectionError };
