// Type declarations of frontmost-selection/errors: telling the module's rejections apart.
import type { SelectionError } from './index';

/**
 * Whether `value` is one of the Errors getSelection() rejects with: an Error whose `code` is one of
 * SelectionErrorCode (with its `pid` for ERR_NO_VALID_SELECTION). In a `catch`, where the caught value is
 * `unknown`, it narrows it to SelectionError, and `code` then narrows it further.
 */
export function isSelectionError(value: unknown): value is SelectionError;
