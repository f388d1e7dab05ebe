#!/usr/bin/env python3
"""A hostile accessible application for the end-to-end tests.

It joins the accessibility bus as a toolkit would (it embeds itself in the
registry) and answers AT-SPI requests as its one argument, a JSON object,
says:

  windows     how many windows it claims (default 1)
  active      the index of its active window, or null for none (default 0)
  children    how many children each window claims, all null (default 0)
  focused     whether its active window holds a focused text element
              (default false); the element has `selections`
  selections  [count, characters]: that many selections of that many
              characters each (default [1, 5])
  delay       seconds to wait before every answer (default 0)
  never       names of methods it never answers (default [])
  announce    whether it says, by an event, that its active window became
              active (default true)
  embeds      whether every character of the element's text (and of every
              object's text) stands for an embedded object whose text is
              the same again, without end: false (default), "links" (each
              link an object of its own) or "same path" (a link and its
              object named by the same path)
  extents     [x, y, width, height]: its answer to every GetRangeExtents and
              Component GetExtents (default null: it has none to give)
  x_window    whether it also shows an X window of its own, named "fake
              application", which a window manager can make active (default
              false; needs python3-xlib)
  own_address what it answers GetApplicationBusAddress with, the address of
              a socket of its own that a client may connect to instead of
              going through the bus: null (default: "", none), "silent" (a
              socket that takes connections and never says a word),
              "closing" (one that closes each connection it takes),
              "garbage" (one that agrees to any authentication, then
              answers messages with bytes that are none), "huge" (one that
              agrees, then answers with a message claiming 100 MB),
              "absent" (a socket nobody listens at), "tcp" (another
              transport), "bus" (the accessibility bus's own address) or
              "foreign" (another application's own address, as that one
              answers it)
  password    "embedded": the focused element's text is "ab\uFFFCcd", its
              character at 2 an embedded object that is a password field
              whose text is "hunter2" (default null: none); see also the
              "role" command
  log         whether it keeps every request it receives, for the
              "requests" command (default false)
  wrong       answers of the wrong type: {member: [signature, value]},
              e.g. {"GetState": ["s", "x"]}; a property read is named
              "Get.<property>" and its value is put in a variant (default {})

It prints {"pid": ..., "name": <its bus name>} once it is up, then reads one
command per line on standard input, each a JSON object:

  {"flood": "property" | "children" | "focus" | "active" | "selection" | "windows",
   "rate": per second, "seconds": s}
      sends that many events a second, for that long (PropertyChange
      events, ChildrenChanged add and remove pairs, focus, active-state
      or text-selection changes, each of these three from an object path of
      its own, or window:activate and window:deactivate pairs of its first
      window, which is not active meanwhile); answers {"flooded": <count>}
      at the end.
  {"activate": i}
      window i becomes its active window, and it says so by an event;
      answers {"activated": i}.
  {"deactivate": true}
      its active window is active no longer, and it says so by an event;
      answers {"deactivated": true}.
  {"role": "password" | "text"}
      its focused element is a password field from now on, or a text
      again; answers {"role": ...}.
  {"requests": true}
      answers {"requests": [[interface, member, path], ...]}: every request
      received since the last such command (with "log"); for a property
      read, the interface is the property's.
  {"replace": i}
      its active window goes away, as a toolkit tells its clients
      (Cache.RemoveAccessible), and window i is active instead, with no
      event saying so; answers {"replaced": true}.

End of input ends it.
"""
import json
import os
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ACCESSIBLE = "org.a11y.atspi.Accessible"
TEXT = "org.a11y.atspi.Text"
COMPONENT = "org.a11y.atspi.Component"
HYPERTEXT = "org.a11y.atspi.Hypertext"
HYPERLINK = "org.a11y.atspi.Hyperlink"
APPLICATION = "org.a11y.atspi.Application"
EVENT_OBJECT = "org.a11y.atspi.Event.Object"
EVENT_WINDOW = "org.a11y.atspi.Event.Window"
ROOT = "/org/a11y/atspi/accessible/root"
BASE = "/org/a11y/atspi/accessible"
NULL = "/org/a11y/atspi/null"

ROLE_APPLICATION, ROLE_FRAME, ROLE_TEXT, ROLE_PASSWORD_TEXT = 75, 23, 61, 40
STATE_ACTIVE, STATE_EDITABLE, STATE_ENABLED, STATE_FOCUSABLE, STATE_FOCUSED = 1, 7, 8, 11, 12
STATE_SHOWING, STATE_VISIBLE = 25, 30


def state_words(states):
    words = [0, 0]
    for state in states:
        words[state // 32] |= 1 << (state % 32)
    return dbus.Array([dbus.UInt32(word) for word in words], signature="u")


class Fake(dbus.service.FallbackObject):
    def __init__(self, bus, config, address):
        self.bus = bus
        self.config = config
        self.name = bus.get_unique_name()
        self.windows = config.get("windows", 1)
        self.active = config.get("active", 0)
        self.children = config.get("children", 0)
        self.focused = config.get("focused", False)
        count, size = config.get("selections", [1, 5])
        self.selections = count
        self.embeds = config.get("embeds", False)
        self.piece = ("\ufffc" if self.embeds else "x") * size
        self.password = config.get("password")
        if self.password == "embedded":
            self.piece = "ab\ufffccd"
        self.text_role = ROLE_TEXT
        self.requests = []
        self.delay = config.get("delay", 0)
        self.own_address = own_address(config.get("own_address"), bus, address)
        self.never = set(config.get("never", []))
        self.extents = config.get("extents")
        dbus.service.FallbackObject.__init__(self, bus, BASE)

    def ref(self, path):
        return dbus.Struct((self.name, dbus.ObjectPath(path)), signature="so")

    def null(self):
        return dbus.Struct(("", dbus.ObjectPath(NULL)), signature="so")

    # What each path is: ("root",), ("window", i), ("text",) (the element, or
    # an object embedded in it, BASE/text/i/j/...)
    def kind(self, path):
        if path == ROOT:
            return ("root",)
        if self.password == "embedded" and path == BASE + "/text/0/link":
            return ("link",)
        if self.password == "embedded" and path == BASE + "/text/0":
            return ("secret",)
        if self.embeds and path.startswith(BASE + "/text/") and path.endswith("/link"):
            return ("link",)
        if path == BASE + "/text" or (self.embeds and path.startswith(BASE + "/text/")):
            return ("text",)
        if path.startswith(BASE + "/window/"):
            return ("window", int(path.rsplit("/", 1)[1]))
        return ("none",)

    def answer(self, method, reply, error, value):
        if method in self.never:
            return
        if self.delay:
            GLib.timeout_add(int(self.delay * 1000), lambda: (reply(*value), False)[1])
        else:
            reply(*value)

    def child_count(self, kind):
        if kind[0] == "root":
            return self.windows
        if kind[0] == "window":
            return self.children if not (self.focused and kind[1] == self.active) else 1
        return 0

    def child(self, kind, index):
        if kind[0] == "root" and 0 <= index < self.windows:
            return self.ref("%s/window/%d" % (BASE, index))
        if kind[0] == "window" and self.focused and kind[1] == self.active and index == 0:
            return self.ref(BASE + "/text")
        return self.null()

    def parent(self, kind):
        if kind[0] == "root":
            return dbus.Struct(("org.a11y.atspi.Registry", dbus.ObjectPath(ROOT)), signature="so")
        if kind[0] == "window":
            return self.ref(ROOT)
        return self.ref("%s/window/%d" % (BASE, self.active or 0))

    def states(self, kind):
        if kind[0] == "window":
            base = [STATE_ENABLED, STATE_SHOWING, STATE_VISIBLE]
            return base + ([STATE_ACTIVE] if kind[1] == self.active else [])
        if kind[0] == "text":
            return [STATE_ENABLED, STATE_SHOWING, STATE_VISIBLE, STATE_FOCUSABLE, STATE_FOCUSED, STATE_EDITABLE]
        return []

    def role(self, kind):
        return {"root": ROLE_APPLICATION, "window": ROLE_FRAME, "text": self.text_role,
                "secret": ROLE_PASSWORD_TEXT}.get(kind[0], 0)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v",
                         path_keyword="path", async_callbacks=("reply", "error"))
    def Get(self, interface, prop, path, reply, error):
        kind = self.kind(path)
        values = {
            "Name": dbus.String("fake %s" % kind[0], variant_level=1),
            "Description": dbus.String("", variant_level=1),
            "Parent": dbus.Struct(self.parent(kind), signature="so", variant_level=1),
            "ChildCount": dbus.Int32(self.child_count(kind), variant_level=1),
            "Locale": dbus.String("C", variant_level=1),
            "AccessibleId": dbus.String("", variant_level=1),
            "ToolkitName": dbus.String("fake", variant_level=1),
            "Version": dbus.String("1", variant_level=1),
            "AtspiVersion": dbus.String("2.1", variant_level=1),
            "Id": dbus.Int32(1, variant_level=1),
            "CharacterCount": dbus.Int32(len(self.piece), variant_level=1),
            "CaretOffset": dbus.Int32(0, variant_level=1),
        }
        if prop not in values:
            error(dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty"))
            return
        self.answer("Get" + prop, reply, error, (values[prop],))

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ssv", out_signature="",
                         path_keyword="path")
    def Set(self, interface, prop, value, path):
        pass

    @dbus.service.method(ACCESSIBLE, in_signature="i", out_signature="(so)", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetChildAtIndex(self, index, path, reply, error):
        self.answer("GetChildAtIndex", reply, error, (self.child(self.kind(path), index),))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="a(so)", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetChildren(self, path, reply, error):
        kind = self.kind(path)
        count = min(self.child_count(kind), 1000)
        self.answer("GetChildren", reply, error,
                    (dbus.Array([self.child(kind, i) for i in range(count)], signature="(so)"),))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="i", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetIndexInParent(self, path, reply, error):
        kind = self.kind(path)
        self.answer("GetIndexInParent", reply, error, (kind[1] if kind[0] == "window" else 0,))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="u", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetRole(self, path, reply, error):
        self.answer("GetRole", reply, error, (dbus.UInt32(self.role(self.kind(path))),))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="s", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetRoleName(self, path, reply, error):
        self.answer("GetRoleName", reply, error, ("fake",))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="au", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetState(self, path, reply, error):
        self.answer("GetState", reply, error, (state_words(self.states(self.kind(path))),))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="as", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetInterfaces(self, path, reply, error):
        interfaces = [ACCESSIBLE] + ([TEXT] if self.kind(path)[0] in ("text", "secret") else [])
        interfaces += [HYPERTEXT] if (self.embeds or self.password) and self.kind(path)[0] == "text" else []
        interfaces += [HYPERLINK] if self.kind(path)[0] == "link" or self.embeds == "same path" else []
        interfaces += [APPLICATION] if self.kind(path)[0] == "root" else []
        self.answer("GetInterfaces", reply, error, (dbus.Array(interfaces, signature="s"),))

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="a{ss}", path_keyword="path")
    def GetAttributes(self, path):
        return dbus.Dictionary({}, signature="ss")

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="a(ua(so))", path_keyword="path")
    def GetRelationSet(self, path):
        return dbus.Array([], signature="(ua(so))")

    @dbus.service.method(ACCESSIBLE, in_signature="", out_signature="(so)", path_keyword="path")
    def GetApplication(self, path):
        return self.ref(ROOT)

    @dbus.service.method(APPLICATION, in_signature="", out_signature="s", path_keyword="path")
    def GetApplicationBusAddress(self, path):
        return self.own_address

    @dbus.service.method(TEXT, in_signature="", out_signature="i", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetNSelections(self, path, reply, error):
        self.answer("GetNSelections", reply, error, (0 if self.kind(path)[0] == "secret" else self.selections,))

    @dbus.service.method(TEXT, in_signature="i", out_signature="ii", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetSelection(self, index, path, reply, error):
        self.answer("GetSelection", reply, error, (0, len(self.piece)))

    @dbus.service.method(TEXT, in_signature="ii", out_signature="s", path_keyword="path",
                         async_callbacks=("reply", "error"))
    def GetText(self, start, end, path, reply, error):
        text = "hunter2" if self.kind(path)[0] == "secret" else self.piece
        self.answer("GetText", reply, error, (text[start:end] if end >= 0 else text[start:],))

    def rectangle(self):
        if self.extents is None:
            raise dbus.exceptions.DBusException("no extents", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.Struct([dbus.Int32(value) for value in self.extents], signature="iiii")

    @dbus.service.method(TEXT, in_signature="iiu", out_signature="iiii", path_keyword="path")
    def GetRangeExtents(self, start, end, coords, path):
        return self.rectangle()

    @dbus.service.method(COMPONENT, in_signature="u", out_signature="(iiii)", path_keyword="path")
    def GetExtents(self, coords, path):
        return self.rectangle()

    @dbus.service.method(HYPERTEXT, in_signature="i", out_signature="i", path_keyword="path")
    def GetLinkIndex(self, offset, path):
        if self.password == "embedded":
            return 0 if offset == 2 else -1
        return offset if 0 <= offset < len(self.piece) else -1

    @dbus.service.method(HYPERTEXT, in_signature="i", out_signature="(so)", path_keyword="path")
    def GetLink(self, index, path):
        link = "%s/%d" % (path, index)
        if self.password == "embedded" and index != 0:
            return self.null()
        return self.ref(link if self.embeds == "same path" else link + "/link")

    @dbus.service.method(HYPERLINK, in_signature="i", out_signature="(so)", path_keyword="path")
    def GetObject(self, index, path):
        return self.ref(path[:-len("/link")] if path.endswith("/link") else path)

    def event(self, member, path, detail, detail1, detail2, value, interface=EVENT_OBJECT):
        message = dbus.lowlevel.SignalMessage(path, interface, member)
        message.append(detail, dbus.Int32(detail1), dbus.Int32(detail2), value,
                       dbus.Dictionary({}, signature="sv"), signature="siiva{sv}")
        self.bus.send_message(message)

    def announce(self):
        if self.active is not None:
            path = "%s/window/%d" % (BASE, self.active)
            self.event("StateChanged", path, "active", 1, 0, dbus.Int32(0, variant_level=1))
            if self.focused:
                self.event("StateChanged", BASE + "/text", "focused", 1, 0, dbus.Int32(0, variant_level=1))

    def replace(self, index):
        gone = "%s/window/%d" % (BASE, self.active)
        message = dbus.lowlevel.SignalMessage("/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "RemoveAccessible")
        message.append(self.ref(gone), signature="(so)")
        self.bus.send_message(message)
        self.active = index
        answer({"replaced": True})

    def flood(self, kind, rate, seconds):
        if kind == "windows":
            self.active = None
        end = time.monotonic() + seconds
        sent = [0]
        batch = max(1, rate // 100)

        def tick():
            if time.monotonic() >= end:
                answer({"flooded": sent[0]})
                return False
            for i in range(batch):
                n = sent[0] + i
                fresh = "%s/flood/%d" % (BASE, n)
                if kind == "property":
                    self.event("PropertyChange", "%s/window/0" % BASE, "accessible-name", 0, 0,
                               dbus.String("name %d" % n, variant_level=1))
                elif kind in ("focus", "active"):
                    self.event("StateChanged", fresh, "focused" if kind == "focus" else "active", 1, 0,
                               dbus.Int32(0, variant_level=1))
                elif kind == "selection":
                    self.event("TextSelectionChanged", fresh, "", 0, 0, dbus.Int32(0, variant_level=1))
                elif kind == "windows":
                    for member in ("Activate", "Deactivate"):
                        self.event(member, "%s/window/0" % BASE, "", 0, 0, dbus.String("", variant_level=1),
                                   EVENT_WINDOW)
                else:
                    child = dbus.Struct((self.name, dbus.ObjectPath("%s/flood/%d" % (BASE, n))),
                                        signature="so", variant_level=1)
                    self.event("ChildrenChanged", "%s/window/0" % BASE, "add", 0, 0, child)
                    self.event("ChildrenChanged", "%s/window/0" % BASE, "remove", 0, 0, child)
            sent[0] += batch
            return True

        GLib.timeout_add(10, tick)


def typed(signature, value, variant_level):
    """`value` as dbus-python's type for `signature` (one of s, i, u, as, au)."""
    kinds = {"s": dbus.String, "i": dbus.Int32, "u": dbus.UInt32}
    if signature in kinds:
        return kinds[signature](value, variant_level=variant_level)
    return dbus.Array([kinds[signature[1]](each) for each in value], signature=signature[1],
                      variant_level=variant_level)


def answer_wrongly(wrong):
    """A message filter that answers the methods `wrong` names with its values."""
    def wrongly(connection, message):
        if message.get_type() != 1:  # a method call
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        member = message.get_member()
        if member == "Get":
            args = message.get_args_list()
            member = "Get." + (args[1] if len(args) > 1 else "")
        if member not in wrong:
            return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
        signature, value = wrong[member]
        reply = dbus.lowlevel.MethodReturnMessage(message)
        if member.startswith("Get."):
            reply.append(typed(signature, value, 1), signature="v")
        else:
            reply.append(typed(signature, value, 0), signature=signature)
        connection.send_message(reply)
        return dbus.lowlevel.HANDLER_RESULT_HANDLED
    return wrongly


def logging(fake):
    """A message filter that keeps every request `fake` receives."""
    def log(connection, message):
        if message.get_type() == 1 and message.get_destination() == fake.name:
            interface = message.get_interface()
            if interface == "org.freedesktop.DBus.Properties" and message.get_member() in ("Get", "GetAll"):
                interface = message.get_args_list()[0]  # the interface whose property is read
            fake.requests.append([interface, message.get_member(), message.get_path()])
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED
    return log


def foreign_address(bus):
    """The own address of the first other application on `bus` that has one."""
    names = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").ListNames(
        dbus_interface="org.freedesktop.DBus")
    for name in names:
        if not name.startswith(":") or name == bus.get_unique_name():
            continue
        try:
            address = bus.get_object(name, ROOT, introspect=False).GetApplicationBusAddress(
                dbus_interface=APPLICATION, timeout=0.5)
        except dbus.DBusException:
            continue
        if address:
            return str(address)
    raise RuntimeError("no other application with an address of its own")


def own_address(kind, bus, bus_address):
    """The address GetApplicationBusAddress answers for `kind` (see above)."""
    if kind is None:
        return ""
    if kind == "tcp":
        return "tcp:host=127.0.0.1,port=9"
    if kind == "bus":
        return bus_address
    if kind == "foreign":
        return foreign_address(bus)
    import socket
    import struct
    import tempfile
    path = os.path.join(tempfile.mkdtemp(prefix="fake-app-"), "socket")
    if kind == "absent":
        return "unix:path=" + path
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    taken = []  # kept open, never read from

    agreed = b"OK 0123456789abcdef0123456789abcdef\r\n"
    # A message header of 16 bytes whose body would be 100 MB long.
    huge = b"l\x02\x00\x01" + struct.pack("<III", 100 * 2 ** 20, 1, 0)
    answers = {"garbage": b"\xff" * 64, "huge": huge}

    def on_connection(channel, condition):
        connection, _ = listener.accept()
        if kind == "closing":
            connection.close()
            return True
        taken.append(connection)
        if kind in answers:
            said = []

            # Agrees to the authentication (refusing to pass file
            # descriptors), then answers what comes after BEGIN.
            def on_data(source, condition):
                data = connection.recv(65536)
                if not data:
                    return False
                if said:
                    connection.sendall(answers[kind])
                    return True
                for line in data.split(b"\r\n"):
                    if line.lstrip(b"\0").startswith(b"AUTH"):
                        connection.sendall(agreed)
                    elif line.startswith(b"NEGOTIATE_UNIX_FD"):
                        connection.sendall(b"ERROR\r\n")
                    elif line.startswith(b"BEGIN"):
                        said.append(True)
                if said and len(data.split(b"BEGIN\r\n", 1)) > 1 and data.split(b"BEGIN\r\n", 1)[1]:
                    connection.sendall(answers[kind])
                return True

            GLib.io_add_watch(connection.fileno(), GLib.IO_IN | GLib.IO_HUP, on_data)
        return True

    GLib.io_add_watch(listener.fileno(), GLib.IO_IN, on_connection)
    own_address.kept = (listener, taken)
    return "unix:path=" + path


def show_x_window():
    from Xlib import X, display as xdisplay
    shown = xdisplay.Display()
    window = shown.screen().root.create_window(0, 0, 300, 100, 0, shown.screen().root_depth, X.InputOutput,
                                               X.CopyFromParent, background_pixel=shown.screen().white_pixel)
    window.set_wm_name("fake application")
    window.change_property(shown.intern_atom("_NET_WM_PID"), shown.intern_atom("CARDINAL"), 32, [os.getpid()])
    window.map()
    shown.sync()
    return shown, window


def answer(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main():
    config = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
    DBusGMainLoop(set_as_default=True)
    address = os.environ.get("AT_SPI_BUS_ADDRESS")
    if not address:
        session = dbus.SessionBus()
        address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
            dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(address)
    fake = Fake(bus, config, address)
    if config.get("wrong"):
        bus.add_message_filter(answer_wrongly(config["wrong"]))
    if config.get("log"):
        bus.add_message_filter(logging(fake))
    registry = bus.get_object("org.a11y.atspi.Registry", ROOT)
    registry.Embed(fake.ref(ROOT), dbus_interface="org.a11y.atspi.Socket")
    if config.get("x_window"):
        window = show_x_window()  # noqa: F841 (kept open for as long as it runs)
    if config.get("announce", True):
        fake.announce()
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        command = json.loads(line)
        if "flood" in command:
            fake.flood(command["flood"], command.get("rate", 10000), command.get("seconds", 1))
        elif "replace" in command:
            fake.replace(command["replace"])
        elif "activate" in command:
            fake.active = command["activate"]
            fake.announce()
            answer({"activated": fake.active})
        elif "deactivate" in command:
            if fake.active is not None:
                path = "%s/window/%d" % (BASE, fake.active)
                fake.active = None
                fake.event("StateChanged", path, "active", 0, 0, dbus.Int32(0, variant_level=1))
            answer({"deactivated": True})
        elif "role" in command:
            fake.text_role = ROLE_PASSWORD_TEXT if command["role"] == "password" else ROLE_TEXT
            answer({"role": command["role"]})
        elif "requests" in command:
            answer({"requests": fake.requests})
            fake.requests = []
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    answer({"pid": os.getpid(), "name": fake.name})
    loop.run()


if __name__ == "__main__":
    main()
