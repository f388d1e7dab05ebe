// A consumer that imports the package as ES modules.
import selection, { checkAccessibilityPermissions, getSelection, type Selection, type SelectionError, type SelectionModule } from 'frontmost-selection';
import * as named from 'frontmost-selection';
import desktop, { load, selection as simulated, type Scene } from 'frontmost-selection/desktop';
import backend, { name, status, type BackendName, type StatusCode } from 'frontmost-selection/backend';
import watch, { watchSelection, type SelectionChange, type SelectionWatcher } from 'frontmost-selection/watch';

export async function read(): Promise<string> {
  if (!(await checkAccessibilityPermissions(false))) return 'not trusted';
  try {
    const { text, editable, application }: Selection = await getSelection();
    const name: string | undefined = application.name;
    // @ts-expect-error: the bundle identifier may be absent
    application.bundleIdentifier.length;
    return `${text} ${editable} ${application.pid} ${name}`;
  } catch (caught) {
    const error = caught as SelectionError;
    if (error.code === 'ERR_NO_VALID_SELECTION') return `pid ${error.pid}`;
    // @ts-expect-error: only the last rejection carries a pid
    return `${error.code} ${error.pid}`;
  }
}

const scene: Scene = { trusted: true, frontmost: 1, applications: [{ pid: 1, attributes: { AXFocusedUIElement: { AXSelectedText: 'x' } } }] };
load(scene);
desktop.reset();
const same: typeof selection = simulated;
const back: typeof simulated = selection;
// @ts-expect-error: the default export is the module's object, which has no default of its own
selection.default;
const names: BackendName[] = [name, backend.name];
// @ts-expect-error: checkAccessibilityPermissions takes exactly one boolean
checkAccessibilityPermissions();
const windows: BackendName = 'windows';
// @ts-expect-error: no such backend
const haiku: BackendName = 'haiku';
// Application code that is given the module: the real one, or the simulated desktop's.
async function quote(module: SelectionModule): Promise<string> {
  return (await module.getSelection()).text;
}
quote(selection);
quote(named);
quote(simulated);
// @ts-expect-error: a part of the module is not the module
quote({ getSelection });
// The watcher: exactly one of selection and error, narrowed by either.
const watcher: SelectionWatcher = watchSelection({ desktop: simulated, interval: 0 }).unref();
watcher.on('change', (change: SelectionChange) => {
  if (change.error) {
    const code: string = change.error.code;
    // @ts-expect-error: with an error there is no selection
    change.selection.text;
    return code;
  }
  return change.selection.text;
});
const mode: 'events' | 'polling' = watcher.mode;
watch.watchSelection({ interval: 1000 }).close();
// @ts-expect-error: a watcher is made by watchSelection() only
new watch.SelectionWatcher();
// @ts-expect-error: the interval is a number of milliseconds
watchSelection({ interval: '1000' });
desktop.post(1, 'AXSelectedTextChanged');
export async function firstText(): Promise<string | undefined> {
  for await (const { selection: current } of watcher) return current?.text;
  return undefined;
}
export { same, back, names, windows, haiku, mode };
// The watcher is an EventEmitter of typed events, and the module it watches is handed to it as one object.
import { once } from 'frontmost-selection/watch';
import { isSelectionError } from 'frontmost-selection/errors';
export async function firstChange(module: SelectionModule): Promise<SelectionChange> {
  const watching = watchSelection({ desktop: module });
  const [change] = await once(watching, 'change');
  // once() answers a typed tuple: the change is told apart by its error, never any.
  const text: string = change.error ? change.error.code : change.selection.text;
  // @ts-expect-error: a change is not a string
  const wrong: string = change;
  // @ts-expect-error: 'change' gives one value
  const [, second] = await once(watching, 'change');
  const closed: [] = await once(watching, 'close', { signal: AbortSignal.timeout(1000) });
  // @ts-expect-error: no such event
  once(watching, 'changed');
  watching.close();
  return change;
}
firstChange(selection);
firstChange(named);
firstChange(simulated);
watcher.on('close', () => undefined);
// @ts-expect-error: a 'close' has no arguments
watcher.on('close', (change: SelectionChange) => change);
// @ts-expect-error: no such event
watcher.emit('changed');
// @ts-expect-error: the desktop is a module of the package's
watchSelection({ desktop: { getSelection } });
export async function codeOf(): Promise<string> {
  try {
    return (await getSelection()).text;
  } catch (error) {
    if (!isSelectionError(error)) throw error;
    if (error.code === 'ERR_NO_VALID_SELECTION') return `pid ${error.pid}`;
    if (error.code === 'ERR_READ_TIMEOUT') return `pid ${error.pid} after ${error.timeout} ms`;
    if (error.code === 'ERR_APPLICATION_LEFT_ALONE') return `pid ${error.pid}, again in ${error.retryAfterMs} ms`;
    // @ts-expect-error: a caught value is unknown until it is told apart
    return `${error.pid}`;
  }
}
// status(): each cause by its code, the first to fix first.
export async function whyNot(): Promise<string[]> {
  const { ready, causes } = await status();
  const codes: StatusCode[] = causes.map(({ code }) => code);
  // @ts-expect-error: no such cause
  codes.includes('NO_BUS');
  await backend.status({ desktop: simulated });
  // @ts-expect-error: the desktop is a module of the package's
  status({ desktop: {} });
  return ready ? [] : causes.filter(({ blocks }) => blocks).map(({ message, hint }) => `${message} ${hint}`);
}
