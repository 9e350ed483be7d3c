"""Reads a running program's accessible tree through AT-SPI, as a screen reader does, and
prints one JSON line: the object that has the keyboard focus (its role and name, and the roles
of the objects above it), the names of the push buttons that are showing, the names of the
web documents, and every role in the tree.

    atspi_probe.py PID

Run with the system's Python (Debian's gir1.2-atspi-2.0) on the session bus of the program."""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_app(pid, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def walk(obj, depth=0, path=()):
    """Every object below obj, with the roles above it; the web process's tree included."""
    if obj is None or depth > 40:
        return
    try:
        role = obj.get_role_name()
    except Exception:
        return
    yield obj, path + (role,)
    try:
        n = obj.get_child_count()
    except Exception:
        return
    for i in range(min(n, 200)):
        try:
            child = obj.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, path + (role,))


def main():
    pid = int(sys.argv[1])
    app = find_app(pid)
    if app is None:
        print(json.dumps({"error": "no accessible application for process %d" % pid}))
        return
    focused, buttons, documents, roles = None, [], [], set()
    for obj, path in walk(app):
        roles.add(path[-1])
        if path[-1] == "document web":
            documents.append(obj.get_name())
        states = obj.get_state_set()
        if states.contains(Atspi.StateType.FOCUSED) and focused is None:
            focused = {"role": path[-1], "name": obj.get_name(), "path": list(path)}
        if path[-1] == "push button" and states.contains(Atspi.StateType.SHOWING):
            buttons.append(obj.get_name())
    print(json.dumps({"focused": focused, "buttons": buttons, "documents": documents, "roles": sorted(roles)}))


if __name__ == "__main__":
    main()
