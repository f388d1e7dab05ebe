'use strict';
// Telling the module's rejections apart: isSelectionError(value) says whether
// a caught value is one of the Errors getSelection() rejects with.
const { isNativeError } = require('util').types;

const CODES = ['ERR_NO_FRONT_PROCESS', 'ERR_PERMISSION_NOT_ENABLED', 'ERR_NO_VALID_SELECTION'];

/** Whether `value` is an Error with one of getSelection()'s codes (and, for ERR_NO_VALID_SELECTION, its pid). */
function isSelectionError(value) {
  if (!isNativeError(value) || !CODES.includes(value.code)) return false;
  return value.code !== 'ERR_NO_VALID_SELECTION' || typeof value.pid === 'number';
}

module.exports = { isSelectionError };
