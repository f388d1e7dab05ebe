// A consumer that imports the package as ES modules.
import selection, { checkAccessibilityPermissions, getSelection, type Selection, type SelectionError, type SelectionModule } from 'frontmost-selection';
import * as named from 'frontmost-selection';
import desktop, { load, selection as simulated, type Scene } from 'frontmost-selection/desktop';
import backend, { name, type BackendName } from 'frontmost-selection/backend';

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
// @ts-expect-error: no such backend
const windows: BackendName = 'windows';
// Application code that is given the module: the real one, or the simulated desktop's.
async function quote(module: SelectionModule): Promise<string> {
  return (await module.getSelection()).text;
}
quote(selection);
quote(named);
quote(simulated);
// @ts-expect-error: a part of the module is not the module
quote({ getSelection });
export { same, back, names, windows };
