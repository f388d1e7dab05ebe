// Type declarations of frontmost-selection/read: the richer read.
import type * as Selection from './index';
import type * as Desktop from './desktop';

export type { ReadError, ReadErrorCode } from './index';

/** A rectangle on screen in the desktop's global coordinates (macOS: points, origin top left of the main display; Linux: pixels of the screen). */
export interface SelectionBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** What readSelection() resolves with: the selection, where it is and where it came from. */
export interface Reading extends Selection.Selection {
  /** Where the selection is on screen; null where the application does not say (never made up), or with `bounds: false`. */
  bounds: SelectionBounds | null;
  /** 'accessibility', 'primary' (X11's PRIMARY selection, Linux) or 'copy' (the Copy fallback). */
  source: 'accessibility' | 'primary' | 'copy';
  /** With `context`: the element's text just before and after the selection; null where not known, for a password field, or for a copy. */
  context?: SelectionContext | null;
  /** With `caret: true`: the insertion point (where something is selected, its end); null where not known. */
  caret?: SelectionCaret | null;
  /** With `window: true`: the front application's focused window; null where there is none. */
  window?: SelectionWindow | null;
}

/** The text around the selection, cut at the element's ends. */
export interface SelectionContext {
  before: string;
  after: string;
}

/** The insertion point: its offset in its element (UTF-16 units) and the character cell or zero-width line there. */
export interface SelectionCaret {
  offset: number;
  bounds: SelectionBounds | null;
}

/** The focused window: its title (null where it has none) and its frame on screen. */
export interface SelectionWindow {
  title: string | null;
  bounds: SelectionBounds | null;
}

export interface ReadOptions {
  /** Ask where the selection is. Default true. */
  bounds?: boolean;
  /** The whole read settles within this many milliseconds, from 1 to 60000. Default 2000. */
  timeout?: number;
  /**
   * Where accessibility gives no text: false (default) copies nothing; 'menu' presses the application's own
   * Copy menu item (macOS); 'keys' also posts Command-C to that application alone where it has no such item.
   * The pasteboard is put back as it was. Adds nothing on Linux, where PRIMARY already is a copy.
   */
  copy?: false | 'menu' | 'keys';
  /** Also give the text around the selection: up to this many characters (UTF-16 units) each side, 0 to 10000. */
  context?: { before?: number; after?: number };
  /** Also give the insertion point. Default false. */
  caret?: boolean;
  /** Also give the focused window's title and bounds. Default false. */
  window?: boolean;
  /** The module object to read through: the module itself (default) or the simulated desktop's `selection`. */
  desktop?: typeof Selection | typeof Desktop.selection;
}

/**
 * Why a read with `copy` did not try the copy (macOS), as the rejection's `notCopied`: the pasteboard holds
 * data only promised, which a snapshot would lose; reading the pasteboard would ask the user or is denied;
 * secure input is on, which swallows posted keys.
 */
export type NotCopied = 'pasteboard-incomplete' | 'pasteboard-access' | 'secure-input';

/**
 * Rejects with a ReadError: as getSelection() does, but where it says "no valid selection" a read that ran out of its
 * timeout rejects with ERR_READ_TIMEOUT, and one of an application left alone after it did not answer with
 * ERR_APPLICATION_LEFT_ALONE. A read that did not try its copy also says why in the error's `notCopied` (NotCopied).
 * A wrong or unknown option throws a TypeError at once.
 */
export function readSelection(options?: ReadOptions): Promise<Reading>;
