// Type declarations of frontmost-selection/watch: a watcher of the front
// application's selection.
// The watcher is a Node.js EventEmitter: these declarations use Node's own (@types/node).
/// <reference types="node" />
import { EventEmitter } from 'node:events';
import type { ReadError, Selection, SelectionModule } from './index';
import type { Reading } from './read';

/**
 * One state of the selection: exactly one of the two is non-null. With `bounds: true`, the selection has `bounds` and
 * `source`. The error tells a timeout and an application left alone apart as readSelection() does.
 */
export type SelectionChange = (
  | { selection: Selection & Partial<Pick<Reading, 'bounds' | 'source'>>; error: null }
  | { selection: null; error: ReadError }
) & {
  /** Present, true, on a change that this process's own replaceSelection() made (during it or just after). */
  own?: true;
};

export interface WatchOptions {
  /**
   * The module to watch: the module itself (`require('frontmost-selection')`, or its ES module namespace),
   * the default, or the simulated desktop's (`require('frontmost-selection/desktop').selection`), so that
   * code handed either object watches the one it was handed.
   */
  desktop?: SelectionModule;
  /** The safety poll in milliseconds: a read this often whatever the platform says. 0 turns it off. Default 1000. */
  interval?: number;
  /**
   * Each selection as readSelection() gives it, with `bounds` and `source` (never copied), and a change
   * when only where it is on screen changed. Default false.
   */
  bounds?: boolean;
  /**
   * Milliseconds from 50 to 5000: a 'settled' event once a selection with some text has stayed the same this
   * long, with where the pointer is then. Default off.
   */
  settle?: number;
}

/** Where the pointer is on screen, in the coordinates of the selection's bounds. */
export interface PointerLocation {
  x: number;
  y: number;
}

/** A selection that has stayed the same for `settle` milliseconds: the change, with the pointer then (null on Wayland). */
export type SettledSelection = Extract<SelectionChange, { error: null }> & { pointer: PointerLocation | null };

/** The watcher's events and their arguments. */
export interface SelectionWatcherEvents {
  /** A new state of the selection. */
  change: [change: SelectionChange];
  /** With `settle`: a selection that stayed the same that long, once for each that settles. */
  settled: [settled: SettledSelection];
  /** The watcher closed; emitted once. */
  close: [];
}

/** A Node.js EventEmitter of 'change' and 'close', and an async iterable of the changes. */
export declare class SelectionWatcher extends EventEmitter<SelectionWatcherEvents> implements AsyncIterable<SelectionChange> {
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
}

/**
 * Starts watching at once. The first 'change' reports the state when watching starts; after that, one
 * only when the text, editability, application or error message differs from the last one reported.
 * Throws a TypeError for a `desktop` that is neither the module nor the simulated desktop's, or an `interval` that is not a
 * number of milliseconds from 0 to 2147483647.
 */
export function watchSelection(options?: WatchOptions): SelectionWatcher;

/** What `once` takes besides the event: an AbortSignal that rejects the wait with an AbortError. */
export interface OnceOptions {
  signal?: AbortSignal;
}

/**
 * The next 'change' of `watcher`, as `[change]`: Node's `events.once` itself, typed per event (the
 * declarations of `once` from 'node:events' give `any[]` for every emitter). The watcher's first change
 * is the state when watching started.
 */
export function once(watcher: SelectionWatcher, eventName: 'change', options?: OnceOptions): Promise<[change: SelectionChange]>;
/** The next 'settled' of a watcher made with `settle`. */
export function once(watcher: SelectionWatcher, eventName: 'settled', options?: OnceOptions): Promise<[settled: SettledSelection]>;
/** Once `watcher` closes: `[]`. */
export function once(watcher: SelectionWatcher, eventName: 'close', options?: OnceOptions): Promise<[]>;
