#!/usr/bin/env python3
"""A Wayland client of the end-to-end tests, spoken over the wire protocol
itself (no library), for a wlroots compositor:

  wl_client.py pointer WIDTH HEIGHT
      a virtual pointer on the seat (zwlr_virtual_pointer_v1). Takes
      commands on stdin, one a line, answering "ok" to each once the
      compositor has handled it: "move X Y" (in an output of WIDTH x HEIGHT),
      "press", "release" (the left button).
  wl_client.py keyboard
      a virtual keyboard on the seat (zwp_virtual_keyboard_v1) with a US
      layout, pressing nothing: a toolkit such as GTK counts its window
      active, and a widget focused, only once the seat's keyboard enters it.
  wl_client.py silent-primary TYPE
      owns the primary selection over data-control, offering type TYPE,
      and never sends it: the pipes it is asked to write to are kept open,
      unwritten. Says "asked" on stdout each time it is asked.
  wl_client.py primary TEXT
      owns the primary selection over data-control, offering TEXT as
      text/plain;charset=utf-8, and sends it each time it is asked, as the
      front application's would be sent by the compositor (data-control
      does not tell a selection's owner).

Each prints "ready" once the compositor has what it asked, and ends when
stdin closes."""
import os
import selectors
import socket
import struct
import sys


def message(obj, opcode, payload=b''):
    return struct.pack('<II', obj, ((8 + len(payload)) << 16) | opcode) + payload


def string(text):
    data = text.encode() + b'\0'
    return struct.pack('<I', len(data)) + data + b'\0' * (-len(data) % 4)


class Connection:
    def __init__(self):
        runtime = os.environ['XDG_RUNTIME_DIR']
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(os.path.join(runtime, os.environ.get('WAYLAND_DISPLAY', 'wayland-0')))
        self.buffer = b''
        self.fds = []  # kept open: a pipe's writer, never written
        self.next_id = 2
        self.handlers = {}

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def send(self, data):
        self.sock.sendall(data)

    def events(self):
        """Reads what came: yields (object, opcode, body)."""
        data, fds, _, _ = socket.recv_fds(self.sock, 65536, 16)
        if not data:
            sys.exit('the compositor closed the connection')
        self.fds.extend(fds)
        self.buffer += data
        while len(self.buffer) >= 8:
            obj, word = struct.unpack_from('<II', self.buffer)
            size, opcode = word >> 16, word & 0xffff
            if len(self.buffer) < size:
                break
            body = self.buffer[8:size]
            self.buffer = self.buffer[size:]
            yield obj, opcode, body

    def sync(self, on_event=None):
        """wl_display.sync, then reads until its callback is done."""
        callback = self.new_id()
        self.send(message(1, 0, struct.pack('<I', callback)))
        while True:
            for obj, opcode, body in self.events():
                if obj == callback:
                    return
                if on_event:
                    on_event(obj, opcode, body)

    def globals(self):
        """The compositor's globals: {interface: name}."""
        found = {}
        self.send(message(1, 1, struct.pack('<I', 2)))  # wl_display.get_registry (id 2)

        def on_event(obj, opcode, body):
            if obj == 2 and opcode == 0:
                name, length = struct.unpack_from('<II', body)
                found.setdefault(body[8:8 + length - 1].decode(), name)
        self.sync(on_event)
        return found

    def bind(self, found, interface, version):
        if interface not in found:
            sys.exit(f'the compositor offers no {interface}')
        obj = self.new_id()
        self.send(message(2, 0, struct.pack('<I', found[interface]) + string(interface) + struct.pack('<II', version, obj)))
        return obj


def pointer(width, height):
    wl = Connection()
    manager = wl.bind(wl.globals(), 'zwlr_virtual_pointer_manager_v1', 1)
    device = wl.new_id()
    wl.send(message(manager, 0, struct.pack('<II', 0, device)))  # create_virtual_pointer(seat: null)
    wl.sync()
    print('ready', flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'move':  # motion_absolute
            event = message(device, 1, struct.pack('<IIIII', 0, int(words[1]), int(words[2]), width, height))
        else:  # button: BTN_LEFT
            event = message(device, 2, struct.pack('<III', 0, 0x110, 1 if words[0] == 'press' else 0))
        wl.send(event + message(device, 4))  # and frame
        wl.sync()
        print('ok', flush=True)


KEYMAP = b'''xkb_keymap {
  xkb_keycodes { include "evdev" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" };
};
\0'''


def wait_for_stdin_end(wl, on_event=lambda obj, opcode, body: None):
    """Reads the compositor's events until stdin closes."""
    selector = selectors.DefaultSelector()
    selector.register(wl.sock, selectors.EVENT_READ)
    selector.register(sys.stdin, selectors.EVENT_READ)
    while True:
        for key, _ in selector.select():
            if key.fileobj is sys.stdin:
                if not os.read(sys.stdin.fileno(), 4096):
                    return
                continue
            for obj, opcode, body in wl.events():
                on_event(obj, opcode, body)


def keyboard():
    wl = Connection()
    found = wl.globals()
    seat = wl.bind(found, 'wl_seat', 1)
    manager = wl.bind(found, 'zwp_virtual_keyboard_manager_v1', 1)
    device = wl.new_id()
    wl.send(message(manager, 0, struct.pack('<II', seat, device)))  # create_virtual_keyboard
    keymap = os.memfd_create('keymap')
    os.write(keymap, KEYMAP)
    # keymap(format: xkb_v1, fd, size), the fd passed alongside
    socket.send_fds(wl.sock, [message(device, 0, struct.pack('<II', 1, len(KEYMAP)))], [keymap])
    os.close(keymap)
    wl.sync()
    print('ready', flush=True)
    wait_for_stdin_end(wl)


def primary(text_type, text=None):
    wl = Connection()
    found = wl.globals()
    seat = wl.bind(found, 'wl_seat', 1)
    manager = wl.bind(found, 'zwlr_data_control_manager_v1', 2)
    device, source = wl.new_id(), wl.new_id()
    wl.send(message(manager, 1, struct.pack('<II', device, seat))  # get_data_device
            + message(manager, 0, struct.pack('<I', source))  # create_data_source
            + message(source, 0, string(text_type))  # offer
            + message(device, 2, struct.pack('<I', source)))  # set_primary_selection
    wl.sync()
    print('ready', flush=True)

    def on_event(obj, opcode, _):
        if obj == source and opcode == 0:  # send(mime type, fd)
            if text is not None:
                pipe = wl.fds.pop()
                os.write(pipe, text.encode())
                os.close(pipe)
            print('asked', flush=True)  # a silent owner's pipe kept, never written
    wait_for_stdin_end(wl, on_event)


if sys.argv[1] == 'pointer':
    pointer(int(sys.argv[2]), int(sys.argv[3]))
elif sys.argv[1] == 'keyboard':
    keyboard()
elif sys.argv[1] == 'primary':
    primary('text/plain;charset=utf-8', sys.argv[2])
else:
    primary(sys.argv[2])
