#!/usr/bin/env python3
"""A small GTK 3 application for the end-to-end tests.

It reads one command per line on standard input, each a JSON object, and
answers each with one JSON line on standard output once the command is done:

  {"show": "entry", "text": "...", "start": 0, "end": 5}
      shows a window holding one widget of that kind ("entry", "password",
      "readonly" (an entry that cannot be edited), "textview", "label" or
      "button") with `text`, focuses it and selects the
      characters from `start` to `end`; answers {"ready": true} once the
      window is active and the widget has the focus. With "labels": N the
      window also holds N labels, before the widget.
  {"select": [start, end]}
      selects the characters from `start` to `end` in the widget shown last,
      in place; answers {"selected": true}.
  {"present": true}
      brings the window shown last to the front again, as it is; answers
      {"ready": true} once it is active.
  {"hide": true}
      hides the window; answers {"hidden": true}.
  {"text": true}
      answers {"text": ...}: the whole text of the widget shown last.
  {"visible": false}
      hides (or, true, shows) the text of the entry shown last, as a password
      field does, in place; answers {"visible": false}.

It starts with no window and prints {"pid": ...} when it is up. End of input
ends it.
"""
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

READY_TIMEOUT_MS = 10000


def answer(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


class App:
    def __init__(self):
        settings = Gtk.Settings.get_default()
        # Focusing an entry must not replace the selection the test asks for.
        settings.set_property("gtk-entry-select-on-focus", False)
        self.window = None
        self.widget = None

    def make_widget(self, kind, text):
        if kind in ("entry", "password", "readonly"):
            widget = Gtk.Entry()
            widget.set_text(text)
            widget.set_visibility(kind != "password")
            widget.set_editable(kind != "readonly")
            return widget
        if kind == "textview":
            widget = Gtk.TextView()
            widget.get_buffer().set_text(text)
            return widget
        if kind == "label":
            widget = Gtk.Label(label=text)
            widget.set_selectable(True)
            return widget
        if kind == "button":
            return Gtk.Button(label=text)
        raise ValueError("unknown widget kind: %s" % kind)

    def select(self, kind, start, end):
        if kind == "button":
            return
        if kind == "textview":
            buffer = self.widget.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
        else:
            self.widget.select_region(start, end)

    def show(self, command):
        if self.window is not None:
            self.window.destroy()
        kind = command["show"]
        self.kind = kind
        self.window = Gtk.Window(title="frontmost-selection e2e")
        self.window.set_default_size(400, 200)
        self.widget = self.make_widget(kind, command.get("text", ""))
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        # A button first, so that the widget under test gets the focus only
        # because this program gives it.
        box.pack_start(Gtk.Button(label="other"), False, False, 0)
        labels = command.get("labels", 0)
        if labels:
            grid = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
            for i in range(labels):
                grid.pack_start(Gtk.Label(label="label %d" % i), False, False, 0)
            scrolled_labels = Gtk.ScrolledWindow()
            scrolled_labels.set_min_content_height(100)
            scrolled_labels.add(grid)
            box.pack_start(scrolled_labels, True, True, 0)
        if kind == "textview":
            # Wrapped and scrolled, so that long text keeps the window small.
            self.widget.set_wrap_mode(Gtk.WrapMode.CHAR)
            scrolled = Gtk.ScrolledWindow()
            scrolled.add(self.widget)
            box.pack_start(scrolled, True, True, 0)
        else:
            box.pack_start(self.widget, True, True, 0)
        self.window.add(box)
        self.window.show_all()
        self.window.present()
        waited = [0]

        def settle():
            if not self.widget.has_focus():
                self.widget.grab_focus()
            if self.window.is_active() and self.widget.has_focus():
                self.select(kind, command.get("start", 0), command.get("end", 0))
                answer({"ready": True})
                return False
            waited[0] += 20
            if waited[0] > READY_TIMEOUT_MS:
                answer({"ready": False, "active": self.window.is_active(),
                        "focus": self.widget.has_focus()})
                return False
            return True

        GLib.timeout_add(20, settle)

    def present(self):
        self.window.present()
        waited = [0]

        def settle():
            if self.window.is_active():
                answer({"ready": True})
                return False
            waited[0] += 20
            if waited[0] > READY_TIMEOUT_MS:
                answer({"ready": False, "active": False})
                return False
            return True

        GLib.timeout_add(20, settle)

    def hide(self):
        if self.window is not None:
            self.window.destroy()
            self.window = None
            self.widget = None
        answer({"hidden": True})

    def on_input(self, channel, condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        try:
            command = json.loads(line)
            if "show" in command:
                self.show(command)
            elif "select" in command:
                self.select(self.kind, *command["select"])
                answer({"selected": True})
            elif "present" in command:
                self.present()
            elif "hide" in command:
                self.hide()
            elif "text" in command and "show" not in command:
                if self.kind == "textview":
                    buffer = self.widget.get_buffer()
                    text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
                else:
                    text = self.widget.get_text()
                answer({"text": text})
            elif "visible" in command:
                self.widget.set_visibility(command["visible"])
                answer({"visible": command["visible"]})
            else:
                answer({"error": "unknown command"})
        except Exception as error:  # the test sees the failure as an answer
            answer({"error": str(error)})
        return True


def main():
    app = App()
    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, app.on_input)
    answer({"pid": os.getpid()})
    Gtk.main()


if __name__ == "__main__":
    main()
