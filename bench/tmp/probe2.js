const { Session, poll } = require('../../test/e2e/session');
(async () => {
  const session = new Session();
  try {
    await session.startDisplayAndBus(); session.adopt(); await session.startAccessibilityBus();
    const selection = require('frontmost-selection');
    const app = await session.startApp();
    await app.command({ show: 'entry', text: 'Hello, world', start: 0, end: 5 });
    await poll(async () => (await selection.getFrontProcessID()) === app.pid, 'front');
    const { watchSelection } = require('frontmost-selection/watch');
    const w = watchSelection({ interval: 0 });
    w.on('change', (c) => console.log(Date.now() % 100000, 'change', c.error ? c.error.message : c.selection.text));
    await new Promise((r) => w.once('change', r));
    console.log('focus before', JSON.stringify(await session.xdotool(['getwindowfocus'])), JSON.stringify(await session.xdotool(['search','--pid', String(app.pid)])));
    console.log('key', await session.xdotool(['key', 'ctrl+a']));
    await new Promise((r) => setTimeout(r, 500));
    console.log('front', await selection.getFrontProcessID(), app.pid);
    console.log(JSON.stringify(await session.xdotool(['getwindowfocus'])));
    w.close();
  } finally { await session.stop(); }
})();
