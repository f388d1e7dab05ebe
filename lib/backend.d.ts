// Type declarations of frontmost-selection/backend: which backend answers the module.

/** The backend that answers: the macOS accessibility API, AT-SPI on Linux, UI Automation and Win32 on Windows, or the simulated desktop. */
export type BackendName = 'atspi' | 'macos' | 'windows' | 'simulated';

/** Which backend answers the module's calls. */
export const name: BackendName;
/** Why that backend answers, e.g. "the AT-SPI backend could not load: libgio-2.0.so.0 is missing". */
export const reason: string;
