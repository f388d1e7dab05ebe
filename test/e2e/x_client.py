#!/usr/bin/env python3
"""An X client that AT-SPI does not see, for the end-to-end tests of the X11
path (python3-xlib). It makes a window of its own, names it as the active
window on the root window (_NET_ACTIVE_WINDOW, as a window manager would) and
owns PRIMARY with the text it is given, answering conversions (its first
argument, the mode: "answer"), never ("silent"), incrementally (INCR) with
parts of 64 KB without end, each once the requestor took the one before
("incr-endless"), or with a value of type ATOM
or INTEGER in place of text ("atom", "integer"). It first says
{"pid": ...} once that is done, then answers each command line (JSON) with
one line:

  {"mode": ...}                   answer conversions so from now on
  {}                              nothing
  {"text": "..."}                 take PRIMARY again with this text

Each answer is {"ok": true, "asked": <conversions it was asked for so far>}.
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

    incr = atom('INCR')
    streams = []  # (requestor window id, property) of the endless transfers going on

    asked = [0]

    def answer(request):
        asked[0] += 1
        property = request.property
        if request.target in (utf8, Xatom.STRING) and mode == 'incr-endless':
            request.requestor.change_attributes(event_mask=X.PropertyChangeMask)
            request.requestor.change_property(property, incr, 32, [1 << 20])
            streams.append((request.requestor.id, property))
        elif request.target in (utf8, Xatom.STRING) and mode in ('atom', 'integer'):
            kind = Xatom.ATOM if mode == 'atom' else Xatom.INTEGER
            request.requestor.change_property(property, kind, 32, [Xatom.PRIMARY, 7])
        elif request.target in (utf8, Xatom.STRING):
            encoded = text.encode('utf-8' if request.target == utf8 else 'latin-1', 'replace')
            request.requestor.change_property(property, request.target, 8, encoded)
        else:
            property = X.NONE
        notify = xevent.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                        target=request.target, property=property)
        request.requestor.send_event(notify)
        d.flush()

    part = b'p' * (64 * 1024)
    while True:
        try:
            while d.pending_events():
                e = d.next_event()
                if e.type == X.SelectionRequest and mode != 'silent':
                    answer(e)
                elif e.type == X.PropertyNotify and e.state == X.PropertyDelete and (e.window.id, e.atom) in streams:
                    # The requestor took a part (or the INCR announcement): the next one.
                    e.window.change_property(e.atom, utf8, 8, part, onerror=lambda *error: None)
                    d.flush()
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
            say({'ok': True, 'asked': asked[0]})

if __name__ == '__main__':
    try:
        main()
    except (xerror.ConnectionClosedError, ConnectionError, BrokenPipeError):
        pass
