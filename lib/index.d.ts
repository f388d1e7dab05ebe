// Type declarations of frontmost-selection. Every function returns a Promise at
// once and does its desktop work off the script thread: on a worker of the
// host's pool (macOS, the simulated desktop), or on the backend's own thread
// (Linux).

/** Input Monitoring status, as the system reports it. */
export type InputMonitoringStatus = 'authorized' | 'denied' | 'not determined';

/** The application that holds a selection. */
export interface SelectionApplication {
  /** Process id of the application. */
  pid: number;
  /** File name of the application's executable (not its display name); absent when the system has none. */
  name?: string;
  /** Bundle identifier; absent for a plain executable or an application that has quit. */
  bundleIdentifier?: string;
}

/** What the user has selected in the frontmost application. */
export interface Selection {
  /**
   * The selected text; the empty string when nothing is selected. An unpaired surrogate in the
   * platform's string arrives as U+FFFD (as do those of `name` and `bundleIdentifier`).
   */
  text: string;
  /** Whether the selection sits in an editable text control (text area, text field, combo box). */
  editable: boolean;
  /** The application that holds the selection. */
  application: SelectionApplication;
}

/** Messages with which getSelection() rejects when the desktop gives no selection; the last is followed directly by the process id, e.g. "no valid selection, pid:501". */
export type SelectionErrorMessage = 'no front process' | 'permission not enabled' | `no valid selection, pid:${number}`;

/** The code that tells the rejections of getSelection() apart, one per message. */
export type SelectionErrorCode = 'ERR_NO_FRONT_PROCESS' | 'ERR_PERMISSION_NOT_ENABLED' | 'ERR_NO_VALID_SELECTION';

/** The Error with which getSelection() rejects; `isSelectionError` of `frontmost-selection/errors` tells one in a `catch`. */
export type SelectionError = Error & (
  | { message: 'no front process'; code: 'ERR_NO_FRONT_PROCESS' }
  | { message: 'permission not enabled'; code: 'ERR_PERMISSION_NOT_ENABLED' }
  /** `pid` is the process id of the application in front, as in the message. */
  | { message: `no valid selection, pid:${number}`; code: 'ERR_NO_VALID_SELECTION'; pid: number }
);

/**
 * The rejections of readSelection() and of a watcher: getSelection()'s, and two of their own where getSelection()
 * says "no valid selection": the read ran out of its `timeout` (ms), or the application did not answer a read before
 * and is left alone for `retryAfterMs` more (then asked again once it answers; 0 while that is awaited).
 */
export type ReadError = SelectionError | (Error & (
  | { message: `read timed out after ${number} ms, pid:${number}`; code: 'ERR_READ_TIMEOUT'; pid: number; timeout: number }
  | {
    message: `application left alone for ${number} ms after it did not answer, pid:${number}`;
    code: 'ERR_APPLICATION_LEFT_ALONE';
    pid: number;
    retryAfterMs: number;
  }
));

/** Every code of a ReadError. */
export type ReadErrorCode = ReadError['code'];

/**
 * Whether this process is trusted for Accessibility. With `prompt` true the system may show its own
 * request to the user; the Promise resolves with the state at the time of the call and does not wait.
 * Throws a TypeError "expected 1 arguments" or "prompt must be a boolean" for a wrong argument.
 */
export function checkAccessibilityPermissions(prompt: boolean): Promise<boolean>;

/** The Input Monitoring status of this process (always "authorized" on Linux and Windows, which have no such permission). */
export function checkInputMonitoringPermissions(): Promise<InputMonitoringStatus>;

/**
 * Asks for Input Monitoring: while not determined the system shows its request and this resolves with
 * "authorized" when the request reports access granted, else "denied"; while denied it opens System
 * Settings at the Input Monitoring list and resolves with "denied".
 */
export function askForInputMonitoringAccess(): Promise<'authorized' | 'denied'>;

/** The selection in the frontmost application; rejects with a SelectionError (its message a SelectionErrorMessage, with a `code`). */
export function getSelection(): Promise<Selection>;

/** Process id of the frontmost application, 0 when there is none. */
export function getFrontProcessID(): Promise<number>;

/** Always the one-character string "0". */
export function hasTextSelected(): Promise<'0'>;

/**
 * Executable file name of the frontmost application. With nothing in front the process id 0 is looked
 * up: the empty string while no running application has process id 0 (on macOS none has).
 */
export function getFrontApplicationName(): Promise<string>;

/** Always "arrow". */
export function getFrontApplicationCursorType(): Promise<'arrow'>;

/**
 * "1,1" when a running application has the front process id, "0,0" when none has; never coordinates.
 * With nothing in front the process id 0 is looked up: "0,0" while no running application has it (on
 * macOS none has).
 */
export function getFrontApplicationPosition(): Promise<'1,1' | '0,0'>;

/** The module's object, its nine functions: what require('frontmost-selection') gives, and desktop.selection. */
export type SelectionModule = typeof import('./index');
