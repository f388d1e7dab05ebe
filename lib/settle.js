'use strict';
// A selection that settled: once a watcher's selection has stayed the same
// for a while, a 'settled' event with it and where the pointer is then, once
// for each selection that settles.
const POINTER = Symbol.for('frontmost-selection.pointer');
const MIN_SETTLE = 50;
const MAX_SETTLE = 5000;

/** The settle option checked: 0 for none, else milliseconds from 50 to 5000. */
function settleOption(settle) {
  if (settle === undefined || settle === 0 || settle === false) return 0;
  if (typeof settle !== 'number' || !Number.isInteger(settle) || settle < MIN_SETTLE || settle > MAX_SETTLE) {
    throw new TypeError(`settle must be a whole number of milliseconds from ${MIN_SETTLE} to ${MAX_SETTLE}`);
  }
  return settle;
}

class Settling {
  #emitter;
  #selection;
  #ms;
  #timer = null;
  #refed = true;
  #pending = null; // { state, change } waiting to settle
  #settled; // the state last settled
  #asking = 0; // pointer reads in flight, by generation

  constructor(emitter, selection, ms) {
    this.#emitter = emitter;
    this.#selection = selection;
    this.#ms = ms;
  }

  /**
   * A new state of the watcher: the wait starts again. Only a selection with
   * some text settles, and not again as long as no other such selection came
   * (nothing selected, or a failed read, in between does not count).
   */
  changed(state, change) {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    ++this.#asking;
    const { selection } = change;
    const some = Boolean(selection && selection.text !== '');
    if (some && state !== this.#settled) this.#settled = undefined;
    this.#pending = some && state !== this.#settled ? { state, change } : null;
    if (!this.#pending) return;
    this.#timer = setTimeout(() => this.#settle(), this.#ms);
    if (!this.#refed) this.#timer.unref();
  }

  #settle() {
    this.#timer = null;
    const pending = this.#pending;
    const generation = this.#asking;
    const emit = (pointer) => {
      // A change meanwhile, or a close: this selection did not settle after all.
      if (generation !== this.#asking || this.#emitter.closed) return;
      this.#settled = pending.state;
      this.#pending = null;
      this.#emitter.emit('settled', { ...pending.change, pointer });
    };
    let asked;
    try {
      asked = typeof this.#selection[POINTER] === 'function' ? this.#selection[POINTER]() : Promise.resolve(null);
    } catch {
      asked = Promise.resolve(null);
    }
    Promise.resolve(asked).then((pointer) => pointer || null, () => null).then((pointer) => {
      try {
        emit(pointer);
      } catch (thrown) {
        process.nextTick(() => {
          throw thrown;
        });
      }
    });
  }

  keepAlive(alive) {
    this.#refed = alive;
    if (this.#timer) alive ? this.#timer.ref() : this.#timer.unref();
  }

  close() {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
    ++this.#asking;
  }
}

module.exports = { Settling, settleOption };
