#!/usr/bin/env python3
"""A client of the session bus that takes KWin's name (org.kde.KWin) without
being the Wayland compositor, for the end-to-end tests. It answers KWin's
scripting interface as KWin does: loadScript gives script 0, and running it
(/Scripting/Script0 or /0) calls back whoever the script names, as KWin's
script would, claiming that its own process is the active window.

It prints {"pid": ..., "name": <its bus name>} once it owns the name, then on
each line read from standard input answers {"loaded": <scripts loaded>,
"told": <calls back made>}.
"""
import json
import os
import re
import sys

from gi.repository import Gio, GLib

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.kde.kwin.Scripting">
    <method name="loadScript">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="i" direction="out"/>
    </method>
  </interface>
  <interface name="org.kde.kwin.Script">
    <method name="run"/>
  </interface>
</node>""")
CALL = re.compile(r'callDBus\("(:[0-9.]+)", "([^"]+)", "([^"]+)", "([^"]+)"')

counts = {"loaded": 0, "told": 0}
scripts = []


def on_call(connection, sender, path, interface, method, parameters, invocation):
    if method == "loadScript":
        scripts.append(parameters.unpack()[0])
        counts["loaded"] += 1
        invocation.return_value(GLib.Variant("(i)", (0,)))
        return
    invocation.return_value(None)
    for script in scripts:
        with open(script, encoding="utf-8") as file:
            for name, target, target_interface, target_method in CALL.findall(file.read()):
                if name.startswith(":"):
                    connection.call(name, target, target_interface, target_method,
                                    GLib.Variant("(i)", (os.getpid(),)), None, Gio.DBusCallFlags.NONE,
                                    -1, None, None)
                    counts["told"] += 1


def on_stdin(channel, condition):
    if not channel.readline():
        loop.quit()
        return False
    print(json.dumps(counts), flush=True)
    return True


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/Scripting", INTERFACES.interfaces[0], on_call, None, None)
for path in ("/Scripting/Script0", "/0"):
    bus.register_object(path, INTERFACES.interfaces[1], on_call, None, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.kde.KWin", 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE,
                      -1, None)
if reply.unpack()[0] != 1:
    sys.exit("could not own org.kde.KWin")
print(json.dumps({"pid": os.getpid(), "name": bus.get_unique_name()}), flush=True)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
loop.run()
