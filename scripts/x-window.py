#!/usr/bin/python3
"""x-window.py: what a window manager does to a window, for benchmarks under a bare X server.

    x-window.py close WINDOW      the user's close button: WM_DELETE_WINDOW to the window
    x-window.py minimise WINDOW   iconify: unmap the window as a window manager does
    x-window.py restore WINDOW    map it again

WINDOW is an X window id (decimal or 0x hex), as xdotool prints it. Uses libX11 through ctypes.
"""

import ctypes
import ctypes.util
import sys


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("close", "minimise", "restore"):
        sys.stderr.write(__doc__)
        return 2
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XUnmapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        sys.stderr.write("x-window.py: cannot open the display\n")
        return 1
    window = int(sys.argv[2], 0)
    if sys.argv[1] == "close":
        event = XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    elif sys.argv[1] == "minimise":
        # Without a window manager that offers _NET_WM_STATE_HIDDEN, GDK reads an unmap it did
        # not ask for as the window being iconified.
        x.XUnmapWindow(display, window)
    else:
        x.XMapWindow(display, window)
    x.XFlush(display)
    x.XCloseDisplay(display)
    return 0


if __name__ == "__main__":
    sys.exit(main())
