#!/usr/bin/env python3
"""An X client that AT-SPI does not see, for the end-to-end tests of the X11
path (python3-xlib). It makes a window of its own, names it as the active
window on the root window (_NET_ACTIVE_WINDOW, as a window manager would) and
owns PRIMARY with the text it is given, answering conversions or, when
silent, never. It first says {"pid": ...} once that is done, then answers
each command line (JSON) with one line:

  {"mode": "answer" | "silent"}   answer conversions, or let them wait
  {"text": "..."}                 take PRIMARY again with this text

Connecting is tried again for up to 20 s, so that it can wait for a server
that is starting. It ends at the end of its input, or when the X server goes.
"""
import json
import os
import select
import sys
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent


def connect():
    until = time.monotonic() + 20
    while True:
        try:
            return xdisplay.Display()
        except (xerror.DisplayError, xerror.DisplayConnectionError, ConnectionError, OSError):
            if time.monotonic() > until:
                raise
            time.sleep(0.02)


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else 'answer'
    text = sys.argv[2] if len(sys.argv) > 2 else ''
    d = connect()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    utf8 = atom('UTF8_STRING')
    window = root.create_window(0, 0, 10, 10, 0, X.CopyFromParent)
    window.change_property(atom('_NET_WM_PID'), Xatom.CARDINAL, 32, [os.getpid()])
    window.map()
    root.change_property(atom('_NET_ACTIVE_WINDOW'), Xatom.WINDOW, 32, [window.id])

    def take():
        window.set_selection_owner(Xatom.PRIMARY, X.CurrentTime)
        d.sync()

    take()
    say = lambda message: print(json.dumps(message), flush=True)
    say({'pid': os.getpid()})

    def answer(request):
        property = request.property
        if request.target in (utf8, Xatom.STRING):
            encoded = text.encode('utf-8' if request.target == utf8 else 'latin-1', 'replace')
            request.requestor.change_property(property, request.target, 8, encoded)
        else:
            property = X.NONE
        notify = xevent.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                        target=request.target, property=property)
        request.requestor.send_event(notify)
        d.flush()

    while True:
        try:
            while d.pending_events():
                e = d.next_event()
                if e.type == X.SelectionRequest and mode == 'answer':
                    answer(e)
        except (xerror.ConnectionClosedError, ConnectionError, OSError):
            return
        ready, _, _ = select.select([sys.stdin, d.fileno()], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            command = json.loads(line)
            if 'mode' in command:
                mode = command['mode']
            if 'text' in command:
                text = command['text']
                take()
            say({'ok': True})

if __name__ == '__main__':
    try:
        main()
    except (xerror.ConnectionClosedError, ConnectionError, BrokenPipeError):
        pass
