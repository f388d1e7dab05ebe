#!/usr/bin/env python3
# A keyboard on headless mutter's seat, which has none: GTK counts a window
# active only once its seat has one. mutter's remote-desktop session makes
# it; a key pressed and let go makes it known; the session lasts as long as
# this process (until its input ends).
import json
import sys
import time

import dbus

NAME = 'org.gnome.Mutter.RemoteDesktop'
bus = dbus.SessionBus()
for _ in range(100):
    if bus.name_has_owner(NAME):
        break
    time.sleep(0.05)
remote = bus.get_object(NAME, '/org/gnome/Mutter/RemoteDesktop')
session = bus.get_object(NAME, remote.CreateSession(dbus_interface=NAME))
session.Start(dbus_interface=NAME + '.Session')
for pressed in (True, False):
    # Shift, which types nothing.
    session.NotifyKeyboardKeycode(dbus.UInt32(50), pressed, dbus_interface=NAME + '.Session')
print(json.dumps({'ready': True}), flush=True)
sys.stdin.read()
