# A screen reader's part, as the tests need it: a client of the
# accessibility bus that listens to the focus and to what is added and
# removed, and reads the program's windows over and over (names, roles,
# states and rows), while keys are typed. Prints "reading" once it listens.
import sys

import pyatspi
from gi.repository import GLib

APP = sys.argv[1]


def read(node, depth):
    if node is None or depth > 10:
        return
    try:
        node.name, node.getRole(), node.getState()
        count = node.childCount
    except Exception:  # a window or row that went meanwhile
        return
    for i in range(min(count, 120)):
        try:
            read(node.getChildAtIndex(i), depth + 1)
        except Exception:
            pass


def read_program():
    try:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP:
                for window in app:
                    read(window, 0)
    except Exception:
        pass
    return True


def heard(event):
    try:
        read(event.source, 8)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(
    heard, "focus:", "object:state-changed:focused", "object:children-changed",
    "window:activate", "window:create")
GLib.timeout_add(20, read_program)
print("reading", flush=True)
pyatspi.Registry.start()
