#!/usr/bin/python3
"""A stand-in for the desktop's session manager on the test's private session bus.

Owns org.gnome.SessionManager and records every Inhibit and Uninhibit call as one JSON
line in the file named by the first argument ({"ready": true} once the name is owned).
It refuses client registration, which GTK takes in its stride.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="cookie" direction="in"/>
    </method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/>
      <arg type="b" name="inhibited" direction="out"/>
    </method>
    <method name="RegisterClient">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="client_startup_id" direction="in"/>
      <arg type="o" name="client_id" direction="out"/>
    </method>
  </interface>
</node>
"""

# Open for the whole life of the process: every call it answers is written as it comes.
log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")  # noqa: SIM115
held = {}
next_cookie = [1]


def record(entry):
    log.write(json.dumps(entry) + "\n")


def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
    args = parameters.unpack()
    if method == "Inhibit":
        cookie = next_cookie[0]
        next_cookie[0] += 1
        held[cookie] = args[3]
        record({"call": "Inhibit", "app_id": args[0], "reason": args[2], "flags": args[3], "cookie": cookie})
        invocation.return_value(GLib.Variant("(u)", (cookie,)))
    elif method == "Uninhibit":
        held.pop(args[0], None)
        record({"call": "Uninhibit", "cookie": args[0]})
        invocation.return_value(None)
    elif method == "IsInhibited":
        invocation.return_value(GLib.Variant("(b)", (any(f & args[0] for f in held.values()),)))
    else:
        invocation.return_dbus_error("org.gnome.SessionManager.Error.NotSupported", "no clients here")


def on_bus(connection, _name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/gnome/SessionManager", node.interfaces[0], on_call, None, None)


def on_name(_connection, _name):
    record({"ready": True})


def on_lost(_connection, _name):
    record({"error": "could not own org.gnome.SessionManager"})
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
