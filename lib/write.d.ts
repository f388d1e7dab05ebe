// Type declarations of frontmost-selection/write: replacing the selection.
import type * as Selection from './index';
import type * as Desktop from './desktop';

/** What replaceSelection() resolves with. */
export interface Written {
  /** The application written into: the one in front when the write began. */
  application: Selection.SelectionApplication;
  /**
   * How it was written: 'accessibility' (the element's selected text set: macOS AXSelectedText, AT-SPI's
   * EditableText), 'message' (a window message: Windows' EM_REPLACESEL) or 'paste' (the clipboard fallback).
   */
  method: 'accessibility' | 'message' | 'paste';
  /** Whether reading the element back showed the text in place of the selection. */
  verified: boolean;
}

export interface WriteOptions {
  /** The whole write settles within this many milliseconds, from 1 to 60000. Default 2000. */
  timeout?: number;
  /**
   * Where the element cannot be written directly: false (default) rejects; true pastes the text (the clipboard
   * snapshotted, the text put on it, the paste keys sent to that application alone, the clipboard put back; on
   * Linux under X11 only).
   */
  paste?: boolean;
  /** The module object to write through: the module itself (default) or the simulated desktop's `selection`. */
  desktop?: typeof Selection | typeof Desktop.selection;
}

/**
 * Why a write with `paste: true` did not try the paste, as the rejection's `notPasted`: on macOS the first five,
 * on Windows and Linux 'clipboard-incomplete' and 'clipboard-access', on Windows 'keys-refused', on Linux
 * 'no-paste-key' (no Control or "v" in the keyboard's map), 'no-xtest' and 'no-x11' (the paste is X11 only).
 */
export type NotPasted =
  | 'pasteboard-incomplete'
  | 'pasteboard-access'
  | 'secure-input'
  | 'no-paste-key'
  | 'paste-disabled'
  | 'clipboard-incomplete'
  | 'clipboard-access'
  | 'keys-refused'
  | 'no-xtest'
  | 'no-x11';

/** The codes a write rejects with, beside getSelection()'s ERR_NO_FRONT_PROCESS and ERR_PERMISSION_NOT_ENABLED. */
export type WriteErrorCode =
  | 'ERR_NOTHING_FOCUSED'
  | 'ERR_NOT_EDITABLE'
  | 'ERR_PASSWORD_FIELD'
  | 'ERR_FRONT_CHANGED'
  | 'ERR_WRITE_TIMEOUT'
  | 'ERR_NOT_PASTED'
  | 'ERR_PRIMARY_ONLY';

/** A write's rejection: its code, the front application's pid, and for ERR_NOT_PASTED why. */
export interface WriteError extends Error {
  code: WriteErrorCode;
  pid: number;
  notPasted?: NotPasted;
}

/**
 * Replaces the selection of the focused text element of the application in front with `text` (where nothing is
 * selected, inserts it at the caret). Rejects with a WriteError, or as getSelection() does where nothing is in
 * front or the permission is missing. A wrong argument or an unknown option throws a TypeError at once.
 */
export function replaceSelection(text: string, options?: WriteOptions): Promise<Written>;
