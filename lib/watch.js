'use strict';
// Watching the selection: a 'change' for each new state of the front
// application's selection, read when the platform says something changed and
// on a slow safety poll.
const events = require('events');
const { performance } = require('perf_hooks');

const { EventEmitter } = events;
const path = require('path');
const addons = require('./addons');
const { moduleOf } = require('./desktop-option');
const { checkKnown } = require('./known-options');
const { Settling, settleOption } = require('./settle');

const MAX_INTERVAL = 2 ** 31 - 1; // what a timer takes
// Reads that notifications make: up to READ_BURST at once, then one per
// READ_GAP_MS, so that a stream of them (a selection dragged out) makes at
// most 20 reads a second while a change after a quiet spell, or soon after
// another, is read at once. The safety poll's reads take none of these; it
// reads no more often than every READ_GAP_MS.
const READ_GAP_MS = 50;
const READ_BURST = 2;

// The selection module to watch and its file.
function watchedModule(desktop) {
  const { selection, simulated } = moduleOf(desktop);
  if (!simulated) return { selection, file: addons.selection().file };
  const control = addons.loadAddon('desktop');
  return { selection, file: addons.file(path.basename(control.moduleFile, '.node')) };
}

// What tells two states apart: the text, editability and application (and
// where the selection is, when bounds are asked for), or the error's message
// (an application left alone by its code and pid: how long yet changes with each read).
function stateOf(selection, error) {
  if (error) {
    return JSON.stringify(['error', error.code === 'ERR_APPLICATION_LEFT_ALONE' ? [error.code, error.pid] : error.message]);
  }
  const { text, editable, application, bounds } = selection;
  const app = application ? [application.pid, application.name, application.bundleIdentifier] : null;
  return JSON.stringify([text, editable, app, bounds]);
}

const { isOwn } = require('./own-writes');
// The richer read (readSelection's), never with a copy: its failures tell a
// timeout and an application left alone from no selection.
const READ = Symbol.for('frontmost-selection.read');
const READ_TIMEOUT_MS = 2000;

class SelectionWatcher extends EventEmitter {
  #native;
  #selection;
  #subscription;
  #timer = null;
  #delay = null;
  #refed = true;
  #tokens = READ_BURST; // reads notifications may make at once
  #refilled = 0; // when #tokens was last counted up
  #reading = false;
  #again = false; // a read is wanted once the one in flight is done
  #againNotified = false; // and a notification wants it
  #last;
  #closed = false;

  #bounds;
  #settling = null;

  constructor(selection, file, interval, bounds = false, settle = 0) {
    super();
    this.#bounds = bounds;
    if (settle > 0) this.#settling = new Settling(this, selection, settle);
    const native = addons.loadAddon('watch');
    /** "events" when the platform's notifications drive the reads, "polling" when only the safety poll does. */
    this.mode = native.mode(file);
    this.#native = native;
    this.#selection = selection;
    this.#subscription = native.subscribe(file, () => this.#read(true));
    if (interval > 0) this.#timer = setInterval(() => this.#read(false), Math.max(interval, READ_GAP_MS));
    this.#refilled = performance.now();
    this.#read(true);
  }

  get closed() {
    return this.#closed;
  }

  // At most one read in flight: what asks for a read meanwhile makes one more
  // read once it is done, of the state then. A read a notification asks for
  // starts at once while it has a token (READ_BURST, one back every
  // READ_GAP_MS), else when the next comes back; the poll's starts at once.
  #read(notified) {
    if (this.#closed) return;
    if (this.#reading) {
      this.#again = true;
      this.#againNotified ||= notified;
      return;
    }
    if (this.#delay) return;
    const now = performance.now();
    if (notified) {
      this.#tokens = Math.min(READ_BURST, this.#tokens + (now - this.#refilled) / READ_GAP_MS);
      this.#refilled = now;
      if (this.#tokens < 1) {
        this.#delay = setTimeout(() => {
          this.#delay = null;
          this.#read(true);
        }, (1 - this.#tokens) * READ_GAP_MS);
        if (!this.#refed) this.#delay.unref();
        return;
      }
      this.#tokens -= 1;
    }
    this.#reading = true;
    this.#again = false;
    this.#againNotified = false;
    let pending;
    try {
      // The richer read in every case, for its deadline and its codes;
      // without bounds a change carries what getSelection() gives.
      pending = this.#selection[READ](this.#bounds, READ_TIMEOUT_MS, '');
      if (!this.#bounds) pending = pending.then(({ bounds, source, ...selection }) => selection);
    } catch (error) {
      pending = Promise.reject(error);
    }
    pending.then(
      (selection) => this.#settle(selection, null),
      (error) => this.#settle(null, error),
    );
  }

  #settle(selection, error) {
    this.#reading = false;
    if (this.#closed) return;
    const application = selection ? selection.application : null;
    const pid = application ? application.pid : error && typeof error.pid === 'number' ? error.pid : 0;
    this.#native.follow(this.#subscription, pid);
    const state = stateOf(selection, error);
    if (state !== this.#last) {
      this.#last = state;
      try {
        // A change that the module's own write made says so.
        const change = pid !== 0 && isOwn(pid) ? { selection, error, own: true } : { selection, error };
        if (this.#settling) this.#settling.changed(state, change);
        this.emit('change', change);
      } catch (thrown) {
        // A listener that throws throws as from any emitter, uncaught.
        process.nextTick(() => {
          throw thrown;
        });
      }
    }
    if (this.#again) this.#read(this.#againNotified);
  }

  /** Stops watching: no read, timer, thread or subscription is left. Safe to call again, and from a listener. */
  close() {
    if (this.#closed) return;
    this.#closed = true;
    if (this.#timer) clearInterval(this.#timer);
    if (this.#delay) clearTimeout(this.#delay);
    this.#timer = null;
    this.#delay = null;
    if (this.#settling) this.#settling.close();
    this.#native.close(this.#subscription);
    this.emit('close');
  }

  /** Lets the process exit while the watcher is open. */
  unref() {
    return this.#keepAlive(false);
  }

  /** Keeps the process alive while the watcher is open (the default). */
  ref() {
    return this.#keepAlive(true);
  }

  #keepAlive(alive) {
    this.#refed = alive;
    if (this.#settling) this.#settling.keepAlive(alive);
    for (const timer of [this.#timer, this.#delay]) {
      if (timer) alive ? timer.ref() : timer.unref();
    }
    (alive ? this.#native.ref : this.#native.unref)(this.#subscription);
    return this;
  }

  /** The changes, as they come; the iteration ends when the watcher closes, and ending it closes the watcher. */
  [Symbol.asyncIterator]() {
    const buffered = [];
    const waiting = [];
    let done = false;
    const onChange = (change) => {
      const next = waiting.shift();
      if (next) next({ value: change, done: false });
      else buffered.push(change);
    };
    const finish = () => {
      done = true;
      this.off('change', onChange);
      this.off('close', finish);
      for (const next of waiting.splice(0)) next({ value: undefined, done: true });
    };
    this.on('change', onChange);
    this.on('close', finish);
    if (this.#closed) finish();
    return {
      next: () => {
        if (buffered.length > 0) return Promise.resolve({ value: buffered.shift(), done: false });
        if (done) return Promise.resolve({ value: undefined, done: true });
        return new Promise((resolve) => waiting.push(resolve));
      },
      return: () => {
        this.close();
        finish();
        buffered.length = 0;
        return Promise.resolve({ value: undefined, done: true });
      },
      [Symbol.asyncIterator]() {
        return this;
      },
    };
  }
}

/**
 * Starts watching the selection of the front application at once. Options:
 * `desktop` (the module to watch: the module itself, the default, or the
 * simulated desktop's `selection`), `interval`
 * (the safety poll in milliseconds, default 1000; 0 turns it off), `bounds`
 * (each selection with where it is on screen, as readSelection gives it),
 * `settle` (ms, 50 to 5000: a 'settled' event with the pointer once a
 * selection has stayed the same that long; default off).
 */
function watchSelection(options = {}) {
  if (options === null || typeof options !== 'object') throw new TypeError('options must be an object');
  checkKnown(options, ['desktop', 'interval', 'bounds', 'settle']);
  const { desktop, interval = 1000, bounds = false } = options;
  const settle = settleOption(options.settle);
  if (typeof interval !== 'number' || !(interval >= 0 && interval <= MAX_INTERVAL)) {
    throw new TypeError(`interval must be a number of milliseconds from 0 to ${MAX_INTERVAL}`);
  }
  if (typeof bounds !== 'boolean') throw new TypeError('bounds must be a boolean');
  const { selection, file } = watchedModule(desktop);
  return new SelectionWatcher(selection, file, interval, bounds, settle);
}

/**
 * The next 'change' of `watcher` as a Promise of [change] (or its 'close' as
 * []): events.once itself, which rejects where the watcher emits 'error' and
 * takes { signal }; here so that its answer can be typed per event.
 */
function once(watcher, eventName, options) {
  if (!(watcher instanceof SelectionWatcher)) throw new TypeError('watcher must be a SelectionWatcher');
  if (eventName !== 'change' && eventName !== 'settled' && eventName !== 'close') {
    throw new TypeError(`eventName must be 'change', 'settled' or 'close', not ${JSON.stringify(String(eventName))}`);
  }
  return events.once(watcher, eventName, options);
}

module.exports = { watchSelection, SelectionWatcher, once };
