// Type declarations of frontmost-selection/desktop: the simulated desktop that
// tests script, and the module built over it.
import type * as Selection from './index';

/** An answer to an attribute read; see the README for every form. */
export type Answer =
  | string
  | number
  | boolean
  | null
  | SceneElement
  | Answer[]
  | { $error: number; $leaves?: Answer }
  | { $range: string }
  | { $rect: [number, number, number, number] }
  | { $point: [number, number] }
  | { $size: [number, number] }
  | { $cfrange: [number, number] }
  | { $sequence: Answer[] }
  | { $hang: true; $then?: Answer };

/** An answer that replaces the answer of one call: the forms of `Answer` but `$sequence` and `$hang`. */
export type InjectedAnswer =
  | string
  | number
  | boolean
  | null
  | SceneElement
  | Answer[]
  | { $error: number; $leaves?: Answer }
  | { $range: string }
  | { $rect: [number, number, number, number] }
  | { $point: [number, number] }
  | { $size: [number, number] }
  | { $cfrange: [number, number] };

/** An element: keys beginning with "AX" are its attributes; `id` names it in call records. */
export interface SceneElement {
  id?: string;
  /** Its AXPress action performs its application's `copy` (a Copy menu item). */
  copies?: boolean;
  /** Its AXPress action performs its application's `paste` (a Paste menu item). */
  pastes?: boolean;
  /** What AXUIElementIsAttributeSettable answers, by attribute; an attribute not named fails the question. A string write of an attribute named true succeeds, of any other answers -25205. */
  settable?: Record<string, boolean>;
  /** The result code of a string write of each attribute named, in place of what `settable` gives. */
  writes?: Record<string, number>;
  [attribute: `AX${string}`]: Answer;
}

export interface SceneApplication {
  pid: number;
  executable?: string | null;
  bundleIdentifier?: string | null;
  running?: boolean;
  element?: boolean;
  latencyMs?: number;
  asleepUntil?: string;
  writes?: Record<string, number>;
  /** What its Copy (menu item or Command-C) does: after `latencyMs` the pasteboard holds `text` as plain text, and `frontmost` is in front where given. Absent or null: its Copy copies nothing. */
  copy?: { text: string; latencyMs?: number; frontmost?: number | null } | null;
  /** What it does once Command and its layout's V are posted to it (unless `keys` is false), or its Paste menu item (an element with `pastes`) is pressed: after `latencyMs` its focused element takes the pasteboard's plain text in place of its selection, and `frontmost` is then in front where given. Absent or null: it pastes nothing. */
  paste?: { latencyMs?: number; frontmost?: number | null; keys?: boolean } | null;
  attributes?: Record<string, Answer>;
}

/** The general pasteboard: its change count and its items, each type with its data (a string, its bytes as UTF-8). */
export interface ScenePasteboard {
  changeCount?: number;
  items?: Array<Record<string, string>>;
}

export interface Scene {
  system?: string;
  trusted?: boolean;
  inputMonitoring?: number;
  onInputMonitoringRequest?: number;
  frontmost?: number | null;
  /** Where the pointer is, [x, y] from the top left of the main display; null or absent: no screen. */
  pointer?: [number, number] | null;
  pasteboard?: ScenePasteboard;
  applications?: SceneApplication[];
}

/** One platform operation that the module made; fields beside `op` depend on the operation. */
export interface CallRecord {
  op: string;
  /** Present on the record of a call whose answer `inject` replaced. */
  injected?: true;
  [field: string]: unknown;
}

/** The module's nine functions, answering from the simulated desktop. */
export const selection: typeof Selection;
/** Replaces the whole desktop; a malformed scene throws a TypeError naming the field and changes nothing. */
export function load(scene: Scene): void;
/** The empty desktop: no applications, nothing in front, not trusted, Input Monitoring 2, system "14.0". */
export function reset(): void;
/** Platform operations made since the last load, reset or clearCalls, oldest first. */
export function calls(): CallRecord[];
/** Empties the call log. */
export function clearCalls(): void;
/** Platform values handed out and not yet released; 0 after every settled call. */
export function liveValues(): number;
/** One text per misuse of the platform seen (double release, use after release, ...); empty when all is well. */
export function faults(): string[];
/** How many reads a `$hang` answer is holding right now. */
export function blocked(): number;
/** Lets every read held now by a `$hang` answer go on. */
export function unblock(): void;
/**
 * Replaces the answer of the n-th platform call (0-based, in the order of `calls()`) since the last
 * load, reset or clearCalls; what `answer` means depends on the operation (see the README). An answer
 * the operation cannot give is a fault. A malformed answer, or a call already made, throws a TypeError.
 */
export function inject(n: number, answer: InjectedAnswer): void;
/**
 * Delivers the accessibility notification `name` (such as "AXSelectedTextChanged") of application `pid` to
 * the observers registered for it, on their run loops; recorded in `calls()` as `{ op: 'post', pid,
 * notification, observers }`. A pid that is not an integer or a name that is not a string throws a TypeError.
 */
export function post(pid: number, name: string): void;

/** The general pasteboard as it is now: a Copy that has landed by now included. */
export function pasteboard(): { changeCount: number; items: Array<Record<string, string>> };
