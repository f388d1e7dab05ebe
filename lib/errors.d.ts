// Type declarations of frontmost-selection/errors: telling the module's rejections apart.
import type { SelectionError } from './index';
import type { WriteError } from './write';

/**
 * Whether `value` is one of the Errors getSelection() rejects with (an Error whose `code` is one of
 * SelectionErrorCode, with its `pid` for ERR_NO_VALID_SELECTION), or one of replaceSelection()'s (a WriteError,
 * with its `pid`). In a `catch`, where the caught value is `unknown`, it narrows it, and `code` then narrows it
 * further.
 */
export function isSelectionError(value: unknown): value is SelectionError | WriteError;
