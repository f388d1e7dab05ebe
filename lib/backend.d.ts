// Type declarations of frontmost-selection/backend: which backend answers the module.

/** The backend that answers: the macOS accessibility API, AT-SPI on Linux, UI Automation and Win32 on Windows, or the simulated desktop. */
export type BackendName = 'atspi' | 'macos' | 'windows' | 'simulated';

/** Which backend answers the module's calls. */
export const name: BackendName;
/** Why that backend answers, e.g. "the AT-SPI backend could not load: libgio-2.0.so.0 is missing". */
export const reason: string;

/** Why reading does not (fully) work here, one code per cause. */
export type StatusCode =
  // The simulated desktop answers: in place of this desktop (it blocks), or given as `desktop` (it does not).
  | 'SIMULATED'
  // Linux: no session bus; the one named is gone; no accessibility bus (at-spi2-core not installed); its launcher
  // installed but not running; toolkit accessibility off; all there yet AT-SPI does not answer; neither gdbus nor
  // dbus-send to tell which; Wayland, where only AT-SPI says which window is in front.
  | 'NO_SESSION_BUS' | 'SESSION_BUS_GONE' | 'NO_ACCESSIBILITY_BUS' | 'ACCESSIBILITY_BUS_NOT_RUNNING'
  | 'TOOLKIT_ACCESSIBILITY_OFF' | 'ACCESSIBILITY_NOT_ANSWERING' | 'ACCESSIBILITY_UNKNOWN' | 'WAYLAND_NO_FRONT_WINDOW'
  // macOS (and the simulated desktop's scene): not trusted for Accessibility; Input Monitoring denied or never asked.
  | 'ACCESSIBILITY_NOT_TRUSTED' | 'INPUT_MONITORING_DENIED' | 'INPUT_MONITORING_NOT_DETERMINED';

/** One cause: its code, whether it stops reading, what is wrong and what to do (the words the command-line tool prints). */
export interface StatusCause {
  code: StatusCode;
  blocks: boolean;
  message: string;
  hint: string;
}

/** What status() resolves with. */
export interface Status {
  /** No cause blocks reading. */
  ready: boolean;
  /** The backend that answers, and why (the simulated desktop's when it was given as `desktop`). */
  backend: { name: BackendName; reason: string };
  /** checkAccessibilityPermissions(false)'s answer. */
  trusted: boolean;
  /** checkInputMonitoringPermissions()'s answer. */
  inputMonitoring: 'authorized' | 'denied' | 'not determined';
  /** Every cause found, the first the one to fix first; empty where reading can work. */
  causes: StatusCause[];
}

export interface StatusOptions {
  /** The module to ask: the module itself (default) or the simulated desktop's `selection`. */
  desktop?: typeof import('./index') | typeof import('./desktop').selection;
}

/**
 * Whether reading can work here and, where it cannot, why. Never rejects for the desktop's state; a wrong or
 * unknown option throws a TypeError at once.
 */
export function status(options?: StatusOptions): Promise<Status>;
