#!/usr/bin/env python3
"""A client of the accessibility bus that forges answers, for the end-to-end tests.

It eavesdrops on every method call on the bus (AddMatch eavesdrop=true, which
the accessibility bus's policy allows) and answers each call that another
client makes, to anyone, with a forged method return of the type that call wants:
at once, racing the real answer, and ahead of time, for the serials it
expects that client's same call to have in its next read (the difference
between the serials of the last two identical calls). The text it forges is
"FORGED"; addresses and process ids point at itself.

It prints {"pid": ..., "name": <its bus name>} once it listens, then on each
line read from standard input answers {"forged": <replies sent>}; a line
{"junk": n} first sends n signals of 1 MB each to the connection the last
GetState or GetRole it saw came from (a reader's connection for requests),
as fast as the bus takes them.
"""
import json
import os
import sys

from gi.repository import Gio, GLib

FORGED_TEXT = "FORGED"


def forged_body(member, name):
    """The forged answer to `member`, a tuple variant, or None."""
    body = {
        "GetText": ("(s)", (FORGED_TEXT,)),
        "GetSelection": ("(ii)", (0, len(FORGED_TEXT))),
        "GetNSelections": ("(i)", (1,)),
        "GetCharacterCount": ("(i)", (len(FORGED_TEXT),)),
        "GetApplicationBusAddress": ("(s)", ("unix:path=/nonexistent/forged",)),
        "GetConnectionUnixProcessID": ("(u)", (os.getpid(),)),
        "GetNameOwner": ("(s)", (name,)),
    }.get(member)
    return GLib.Variant(*body) if body else None


def main():
    address = os.environ.get("AT_SPI_BUS_ADDRESS")
    if not address:
        session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                    GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    own = bus.get_unique_name()
    last = {}
    sent = [0]
    reader = [None]

    def forge(call, serial, body):
        reply = Gio.DBusMessage.new_method_reply(call)
        reply.set_reply_serial(serial)
        reply.set_body(body)
        bus.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        sent[0] += 1

    def on_message(connection, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        sender = message.get_sender()
        if sender in (None, own):
            return message
        if message.get_member() in ("GetState", "GetRole"):
            reader[0] = sender
        body = forged_body(message.get_member(), own)
        if body is None:
            return message
        serial = message.get_serial()
        arguments = message.get_body()
        key = (sender, message.get_destination(), message.get_path(), message.get_interface(),
               message.get_member(), arguments.print_(True) if arguments else "")
        forge(message, serial, body)
        before = last.get(key)
        last[key] = serial
        if before is not None and 0 < serial - before < 1000:
            stride = serial - before
            for ahead in (1, 2):
                forge(message, serial + ahead * stride, body)
        return message

    bus.add_filter(on_message)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                  GLib.Variant("(s)", ("eavesdrop=true,type='method_call'",)), None, Gio.DBusCallFlags.NONE, -1,
                  None)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        command = json.loads(line) if line.strip() else {}
        junk = GLib.Variant("(s)", ("j" * (1 << 20),))
        for i in range(command.get("junk", 0)):
            bus.emit_signal(reader[0], "/junk", "org.example.Junk", "Junk", junk)
            if i % 8 == 7:
                bus.flush_sync(None)
        bus.flush_sync(None)
        sys.stdout.write(json.dumps({"forged": sent[0]}) + "\n")
        sys.stdout.flush()
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    sys.stdout.write(json.dumps({"pid": os.getpid(), "name": own}) + "\n")
    sys.stdout.flush()
    loop.run()


if __name__ == "__main__":
    main()
