// A consumer that requires the package as CommonJS.
import selection = require('frontmost-selection');
import desktop = require('frontmost-selection/desktop');
import backend = require('frontmost-selection/backend');
import { getFrontProcessID, type SelectionApplication } from 'frontmost-selection';

export async function front(): Promise<number> {
  const { application } = await selection.getSelection();
  const app: SelectionApplication = application;
  const pid: number = await getFrontProcessID();
  desktop.load({ frontmost: pid });
  const position: '1,1' | '0,0' = await selection.getFrontApplicationPosition();
  // @ts-expect-error: hasTextSelected always gives "0"
  const selected: '1' = await selection.hasTextSelected();
  return backend.name === 'atspi' ? app.pid : position.length + selected.length;
}

// Application code that is given the module: the real one, or the simulated desktop's.
export async function quote(module: selection.SelectionModule): Promise<string> {
  return (await module.getSelection()).text;
}
quote(selection);
quote(desktop.selection);
