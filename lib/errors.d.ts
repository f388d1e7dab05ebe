// Type declarations of frontmost-selection/errors: telling the module's rejections apart.
import type { ReadError } from './index';
import type { WriteError } from './write';

/**
 * Whether `value` is one of the Errors the module rejects with: getSelection()'s (SelectionError), those of
 * readSelection() and a watcher (ReadError), an Error whose `code` is one of ReadErrorCode with the numbers that code
 * carries (`pid`; `timeout`; `retryAfterMs`), or replaceSelection()'s (WriteError, with its `pid`). In a `catch`,
 * where the caught value is `unknown`, it narrows it to ReadError or WriteError, and `code` then narrows it further.
 */
export function isSelectionError(value: unknown): value is ReadError | WriteError;
