#!/usr/bin/python3
"""Finds a control of the desktop program by what assistive technologies read (AT-SPI), so
that a script can click what it means instead of a place on the screen.

    scripts/lib/accessible_control.py ROLE [NAME]

Prints the screen rectangle "X Y WIDTH HEIGHT" of the first control on screen with that role
(as AT-SPI names it: "push button", "entry", ...) and, when given, that accessible name, in the
window of the program (morrowdesk-installer). Exits with 1 when there is none. Needs Debian's
python3-gi and gir1.2-atspi-2.0, and the program started with the accessibility bridge (no
NO_AT_BRIDGE in its environment).
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402  # after the version is chosen, as GObject introspection needs

PROGRAM = "morrowdesk-installer"


def find(node, role, name):
    if node.get_role_name() == role and (name is None or node.get_name() == name):
        states = node.get_state_set()
        if states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE):
            return node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        found = child and find(child, role, name)
        if found:
            return found
    return None


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    role, name = sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != PROGRAM:
            continue
        control = find(app, role, name)
        if control:
            box = control.get_extents(Atspi.CoordType.SCREEN)
            if box.width > 0 and box.height > 0:
                print(box.x, box.y, box.width, box.height)
                return 0
    return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error as e:
        # The program is still starting or already gone: nothing found this time.
        print(f"accessible_control: {e.message}", file=sys.stderr)
        sys.exit(1)
