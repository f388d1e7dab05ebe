// frontmost-selection/read as an ES module consumer sees it: the reading's
// keys, the options and what they refuse.
import read, { readSelection, type Reading, type ReadError, type ReadErrorCode, type SelectionBounds } from 'frontmost-selection/read';
import * as selection from 'frontmost-selection';
import desktop from 'frontmost-selection/desktop';
import { watchSelection } from 'frontmost-selection/watch';

const reading: Reading = await readSelection({ bounds: true, timeout: 500, copy: 'menu', desktop: desktop.selection });
const where: SelectionBounds | null = reading.bounds;
const source: 'accessibility' | 'primary' | 'copy' = reading.source;
const text: string = reading.text;
await read.readSelection({ desktop: selection, copy: 'keys' });
await readSelection();
// @ts-expect-error: copy is false, 'menu' or 'keys'
readSelection({ copy: true });
// @ts-expect-error: the timeout is a number of milliseconds
readSelection({ timeout: '500' });
// @ts-expect-error: bounds may be null
export const left: number = reading.bounds.x;
const boundsWatcher = watchSelection({ desktop: desktop.selection, bounds: true, interval: 0 });
boundsWatcher.on('change', ({ selection: current }) => {
  const at: SelectionBounds | null | undefined = current?.bounds;
  return at;
});
boundsWatcher.close();
// Around the selection, each asked only when requested.
const around = await readSelection({ context: { before: 200, after: 200 }, caret: true, window: true, desktop: desktop.selection });
const before: string | undefined = around.context?.before;
const caretAt: number | undefined = around.caret?.offset;
const title: string | null | undefined = around.window?.title;
// @ts-expect-error: context is { before, after }
readSelection({ context: 200 });
const settling = watchSelection({ desktop: desktop.selection, settle: 300 });
settling.on('settled', ({ selection: settledOne, pointer }) => {
  const x: number | undefined = pointer?.x;
  return [settledOne.text, x];
});
settling.close();
desktop.load({ pointer: [300, 200], applications: [{ pid: 1, attributes: { AXFocusedWindow: { AXPosition: { $point: [0, 0] }, AXSize: { $size: [1, 1] } },
  AXFocusedUIElement: { AXSelectedTextRange: { $cfrange: [2, 3] } } } }] });
export { before, caretAt, title };
const pasteboard: { changeCount: number; items: Array<Record<string, string>> } = desktop.pasteboard();
desktop.load({ pasteboard: { changeCount: 1, items: [{ 'public.utf8-plain-text': 'x' }] },
  applications: [{ pid: 1, copy: { text: 'y', latencyMs: 5 }, attributes: { AXMenuBar: { copies: true, AXBoundsForRange: { $rect: [0, 0, 1, 1] } } } }] });
// A read's rejection by its code, with the numbers each carries.
export function why(error: ReadError): string {
  switch (error.code) {
    case 'ERR_READ_TIMEOUT': return `no answer within ${error.timeout} ms`;
    case 'ERR_APPLICATION_LEFT_ALONE': return `left alone ${error.retryAfterMs} ms more`;
    case 'ERR_NO_VALID_SELECTION': return `nothing to read in ${error.pid}`;
    // @ts-expect-error: only a timeout has a timeout
    default: return `${error.message} ${error.timeout}`;
  }
}
const codes: ReadErrorCode[] = ['ERR_READ_TIMEOUT', 'ERR_APPLICATION_LEFT_ALONE', 'ERR_NO_FRONT_PROCESS'];
export { where, source, text, pasteboard, codes };
