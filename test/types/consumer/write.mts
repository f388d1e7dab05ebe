// frontmost-selection/write as an ES module consumer sees it: the result's
// keys, the options and what they refuse, the codes a catch narrows to.
import write, { replaceSelection, type Written, type WriteError } from 'frontmost-selection/write';
import { isSelectionError } from 'frontmost-selection/errors';
import desktop from 'frontmost-selection/desktop';

desktop.load({ applications: [{ pid: 1, paste: { latencyMs: 5 }, attributes: {
  AXFocusedUIElement: { settable: { AXSelectedText: true }, writes: { AXSelectedText: -25200 }, AXValue: 'x' },
} }] });
try {
  const written: Written = await replaceSelection('text', { timeout: 500, paste: true, desktop: desktop.selection });
  const method: 'accessibility' | 'message' | 'paste' = written.method;
  const verified: boolean = written.verified;
  const pid: number = written.application.pid;
  await write.replaceSelection('', {});
  export_({ method, verified, pid });
} catch (error) {
  if (isSelectionError(error) && error.code === 'ERR_NOT_PASTED') {
    const why: WriteError['notPasted'] = error.notPasted;
    const at: number = error.pid;
    export_({ why, at });
  }
}
// @ts-expect-error: the text is a string
replaceSelection(42);
// @ts-expect-error: paste is a boolean
replaceSelection('x', { paste: 'yes' });
// @ts-expect-error: there is no such option
replaceSelection('x', { copy: 'keys' });
function export_(value: unknown): unknown {
  return value;
}
