// Type declarations of frontmost-selection/watch: a watcher of the front
// application's selection.
import type { Selection, SelectionError } from './index';
import type * as Desktop from './desktop';
import type { Reading } from './read';

/** One state of the selection: exactly one of the two is non-null. With `bounds: true`, the selection has `bounds` and `source`. */
export type SelectionChange =
  | { selection: Selection & Partial<Pick<Reading, 'bounds' | 'source'>>; error: null }
  | { selection: null; error: SelectionError };

export interface WatchOptions {
  /** The simulated desktop's `selection` (`require('frontmost-selection/desktop').selection`), to watch it. */
  desktop?: typeof Desktop.selection;
  /** The safety poll in milliseconds: a read this often whatever the platform says. 0 turns it off. Default 1000. */
  interval?: number;
  /**
   * Each selection as readSelection() gives it, with `bounds` and `source` (never copied), and a change
   * when only where it is on screen changed. Default false.
   */
  bounds?: boolean;
}

/**
 * A Node.js EventEmitter (declared here without Node's own types, so that they are not needed): its
 * events are 'change' and 'close'.
 */
export declare class SelectionWatcher implements AsyncIterable<SelectionChange> {
  /** Made by watchSelection() only. */
  private constructor();
  /** "events" when the platform's notifications drive the reads, "polling" when only the safety poll does. */
  readonly mode: 'events' | 'polling';
  /** Whether close() has been called. */
  readonly closed: boolean;
  /** Stops watching: no timer, thread or subscription is left. Safe to call again, and from a listener. */
  close(): void;
  /** Lets the process exit while the watcher is open. */
  unref(): this;
  /** Keeps the process alive while the watcher is open (the default). */
  ref(): this;
  /** The changes as they come; the iteration ends when the watcher closes, and leaving it closes the watcher. */
  [Symbol.asyncIterator](): AsyncIterableIterator<SelectionChange>;

  on(event: 'change', listener: (change: SelectionChange) => void): this;
  on(event: 'close', listener: () => void): this;
  once(event: 'change', listener: (change: SelectionChange) => void): this;
  once(event: 'close', listener: () => void): this;
  off(event: 'change', listener: (change: SelectionChange) => void): this;
  off(event: 'close', listener: () => void): this;
  addListener(event: 'change', listener: (change: SelectionChange) => void): this;
  addListener(event: 'close', listener: () => void): this;
  removeListener(event: 'change', listener: (change: SelectionChange) => void): this;
  removeListener(event: 'close', listener: () => void): this;
  removeAllListeners(event?: 'change' | 'close'): this;
  listenerCount(event: 'change' | 'close'): number;
}

/**
 * Starts watching at once. The first 'change' reports the state when watching starts; after that, one
 * only when the text, editability, application or error message differs from the last one reported.
 * Throws a TypeError for a `desktop` that is not the simulated desktop's, or an `interval` that is not a
 * number of milliseconds from 0 to 2147483647.
 */
export function watchSelection(options?: WatchOptions): SelectionWatcher;
