#!/usr/bin/python3
"""What a screen reader reads of a window of another process through AT-SPI, as JSON
lines on standard output: the same as tests/tools/msaa_probe.cpp gives under Wine.

  atspi_probe.py tree TITLE              its controls: role, name, focused, hidden
  atspi_probe.py events TITLE SECONDS    focus and live-region announcements until the
                                         window goes or the time is up

Waits up to 15 s for a showing window of exactly that title; exit code 1 without one.
Runs with Debian's python3 (python3-pyatspi), on the session bus of DBUS_SESSION_BUS_ADDRESS.
"""

import json
import sys
import time

import pyatspi
from gi.repository import GLib


def find_window(title, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None:
                continue
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window is not None and window.name == title \
                        and window.getState().contains(pyatspi.STATE_SHOWING):
                    return app, window
        time.sleep(0.1)
    return None, None


def controls(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from controls(child)


def print_tree(window):
    rows = []
    for control in controls(window):
        state = control.getState()
        rows.append({"role": control.getRoleName(), "name": control.name,
                     "focused": state.contains(pyatspi.STATE_FOCUSED),
                     "invisible": not state.contains(pyatspi.STATE_SHOWING)})
    print(json.dumps({"controls": rows}, ensure_ascii=False), flush=True)


def record_events(app, window, seconds):
    pid = app.get_process_id()
    started = time.monotonic()

    def emit(kind, name):
        print(json.dumps({"t": int((time.monotonic() - started) * 1000), "event": kind, "name": name},
                         ensure_ascii=False), flush=True)

    def on_event(event):
        try:
            if event.host_application.get_process_id() != pid or not event.detail1:
                return
            source = event.source
            if event.type.startswith("object:state-changed:focused"):
                emit("focus", source.name)
            elif source.getRole() == pyatspi.ROLE_NOTIFICATION:
                emit("live", source.name)  # what Orca speaks for an object of this role that shows
        except Exception:  # the window may be going
            pass

    def window_gone():
        try:
            gone = not window.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            gone = True
        if gone or time.monotonic() - started > seconds:
            pyatspi.Registry.stop()
            return False
        return True

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:showing",
                                           "object:state-changed:focused")
    emit("ready", "")
    GLib.timeout_add(100, window_gone)
    pyatspi.Registry.start()


def main():
    mode, title = sys.argv[1], sys.argv[2]
    app, window = find_window(title)
    if window is None:
        return 1
    if mode == "tree":
        print_tree(window)
    else:
        record_events(app, window, float(sys.argv[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
