#!/usr/bin/env python3
"""The CLIPBOARD selection for the end-to-end tests of the paste (python3-xlib):
one program that owns it and reads it, speaking one JSON line per command and
answer. It first says {"pid": ...}; then:

  {"own": {"TARGET": "<base64>", ...}}  own CLIPBOARD, serving TARGETS and each
                                        target's bytes (as type TARGET, 8-bit)
                                        ("silent": true beside it: answering
                                        TARGETS only, never a target's value)
  {"clear": true}                       no owner of CLIPBOARD at all
  {"read": true}                        what CLIPBOARD holds, whoever owns it:
                                        {"owned": bool, "targets": [...],
                                         "values": {"TARGET": "<base64>" or null}}
  {}                                    nothing (serves what came meanwhile)

Each answer also says "owner": whether it still owns CLIPBOARD, and "asked":
the targets it was asked for since it took it. A value it read is taken as
one property or incrementally (INCR). It ends at the end of its input.
"""
import base64
import json
import select
import sys
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent, request

ACTS = ('TARGETS', 'MULTIPLE', 'DELETE', 'SAVE_TARGETS', 'INSERT_SELECTION', 'INSERT_PROPERTY', 'TIMESTAMP')


def main():
    d = xdisplay.Display()
    atom = d.intern_atom
    clipboard = atom('CLIPBOARD')
    targets_atom = atom('TARGETS')
    incr = atom('INCR')
    prop = atom('_CLIPBOARD_TEST')
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    state = {'values': {}, 'owner': False, 'asked': [], 'silent': False}
    say = lambda message: print(json.dumps(message), flush=True)
    say({'pid': __import__('os').getpid()})

    def serve(e):
        name = d.get_atom_name(e.target)
        state['asked'].append(name)
        property = e.property or e.target
        if e.target == targets_atom:
            e.requestor.change_property(property, Xatom.ATOM, 32,
                                        [targets_atom] + [atom(t) for t in state['values']])
        elif state['silent']:
            return
        elif name in state['values']:
            e.requestor.change_property(property, e.target, 8, state['values'][name])
        else:
            property = X.NONE
        e.requestor.send_event(xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                      target=e.target, property=property))
        d.flush()

    def handle(e):
        if e.type == X.SelectionRequest and state['owner']:
            serve(e)
        elif e.type == X.SelectionRequest:
            e.requestor.send_event(xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                          target=e.target, property=X.NONE))
            d.flush()
        elif e.type == X.SelectionClear and e.atom == clipboard:
            state['owner'] = False

    def wait_for(wanted, seconds=2):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            while d.pending_events():
                e = d.next_event()
                if wanted(e):
                    return e
                handle(e)
            select.select([d.fileno()], [], [], 0.05)
        return None

    def convert(target):
        window.convert_selection(clipboard, target, prop, X.CurrentTime)
        d.flush()
        e = wait_for(lambda e: e.type == X.SelectionNotify and e.target == target)
        if e is None or e.property == X.NONE:
            return None
        value = window.get_full_property(prop, X.AnyPropertyType)
        window.delete_property(prop)
        d.flush()
        if value is None:
            return None
        if value.property_type != incr:
            return value
        parts = []
        kind = None
        while True:
            wait_for(lambda e: e.type == X.PropertyNotify and e.atom == prop and e.state == X.PropertyNewValue)
            part = window.get_full_property(prop, X.AnyPropertyType)
            window.delete_property(prop)
            d.flush()
            if part is None or len(part.value) == 0:
                break
            kind = part
            parts.append(part.value)
        kind.value = b''.join(parts)
        return kind

    def read():
        owned = d.get_selection_owner(clipboard) != X.NONE
        if not owned:
            return {'owned': False, 'targets': [], 'values': {}}
        listed = convert(targets_atom)
        names = [d.get_atom_name(a) for a in listed.value] if listed else []
        values = {}
        for name in names:
            if name in ACTS:
                continue
            value = convert(atom(name))
            raw = value.value if value is not None else None
            if raw is not None and not isinstance(raw, (bytes, str)):
                raw = bytes(raw)  # 16- or 32-bit values are not used here
            if isinstance(raw, str):
                raw = raw.encode('latin-1')
            values[name] = base64.b64encode(raw).decode() if raw is not None else None
        return {'owned': True, 'targets': names, 'values': values}

    while True:
        try:
            while d.pending_events():
                handle(d.next_event())
        except (xerror.ConnectionClosedError, ConnectionError, OSError):
            return
        ready, _, _ = select.select([sys.stdin, d.fileno()], [], [])
        if sys.stdin not in ready:
            continue
        line = sys.stdin.readline()
        if not line:
            return
        command = json.loads(line)
        answer = {}
        if 'own' in command:
            state['values'] = {name: base64.b64decode(value) for name, value in command['own'].items()}
            state['asked'] = []
            state['silent'] = bool(command.get('silent'))
            window.set_selection_owner(clipboard, X.CurrentTime)
            d.sync()
            state['owner'] = d.get_selection_owner(clipboard) == window
        if command.get('clear'):
            request.SetSelectionOwner(display=d.display, window=X.NONE, selection=clipboard, time=X.CurrentTime)
            d.sync()
            state['owner'] = False
        if command.get('read'):
            answer.update(read())
        answer.update({'owner': state['owner'], 'asked': state['asked']})
        say(answer)


if __name__ == '__main__':
    try:
        main()
    except (xerror.ConnectionClosedError, ConnectionError, BrokenPipeError):
        pass
