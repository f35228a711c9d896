#!/usr/bin/env python3
"""desktop_events.py PROBE: run under with-xvfb. Starts `PROBE events`, and
acts as the desktop would on its window through libX11: checks the icon that
the window carries, resizes it, and presses its close button (the
WM_DELETE_WINDOW protocol). The probe must tell the new client size, then the
close command, and end. Every step waits for the probe's own words on its
output, never for a moment in time. Exits 77 when the probe does."""
import ctypes
import ctypes.util
import subprocess
import sys
import time

ClientMessage = 33
NoEventMask = 0
AnyPropertyType = 0


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("client", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def load_x11():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                               ctypes.POINTER(ctypes.c_char_p)]
    x11.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x11


def find_window(x11, dpy, window, title):
    """The window named `title` at or below `window`, or 0."""
    name = ctypes.c_char_p()
    if x11.XFetchName(dpy, window, ctypes.byref(name)) and name.value == title:
        return window
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(dpy, window, ctypes.byref(root), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return 0
    for i in range(count.value):
        found = find_window(x11, dpy, children[i], title)
        if found:
            return found
    return 0


def icon_size(x11, dpy, window):
    """Width and height of the window's _NET_WM_ICON, or None."""
    atom = x11.XInternAtom(dpy, b"_NET_WM_ICON", 0)
    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
    items, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if x11.XGetWindowProperty(dpy, window, atom, 0, 4096, 0, AnyPropertyType,
                              ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(items),
                              ctypes.byref(after), ctypes.byref(data)) != 0:
        return None
    if items.value < 2 or not data.value:
        return None
    longs = ctypes.cast(data, ctypes.POINTER(ctypes.c_long))
    return longs[0], longs[1], items.value


def read_until(probe, word, seen):
    """Lines of the probe's output up to one that is `word`; False at its end."""
    for line in probe.stdout:
        line = line.rstrip("\n")
        seen.append(line)
        if line == word:
            return True
    return False


def fail(message, seen):
    sys.stderr.write("desktop_events: %s\nprobe said:\n%s\n" % (message, "\n".join(seen)))
    return 1


def main():
    probe = subprocess.Popen([sys.argv[1], "events"], stdout=subprocess.PIPE, text=True)
    seen = []
    if not read_until(probe, "ready", seen):
        return 77 if probe.wait() == 77 else fail("the probe ended before it was ready", seen)

    x11 = load_x11()
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        probe.kill()
        return fail("cannot open the X display", seen)
    # The probe's requests (its name, its icon) reach the server in their own
    # time: look again until they have, for as long as the probe runs (ctest's
    # timeout bounds it), rather than once.
    window, icon = 0, None
    while probe.poll() is None:
        x11.XSync(dpy, 0)
        window = find_window(x11, dpy, x11.XDefaultRootWindow(dpy), b"probe")
        icon = icon_size(x11, dpy, window) if window else None
        if icon:
            break
        time.sleep(0.05)
    if not window:
        probe.kill()
        return fail("no window named probe on the X screen", seen)
    if not icon or icon[:2] != (32, 32) or icon[2] != 2 + 32 * 32:
        probe.kill()
        return fail("the window carries no 32x32 icon: %r" % (icon,), seen)

    # Resized, then closed: the probe ends even if the resize went astray.
    x11.XResizeWindow(dpy, window, 400, 300)
    event = XEvent()
    event.client.type = ClientMessage
    event.client.window = window
    event.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, window, 0, NoEventMask, ctypes.byref(event))
    x11.XSync(dpy, 0)
    if not read_until(probe, "quit 0", seen):
        return fail("the close button did not end the probe", seen)
    if probe.wait() != 0:
        return fail("the probe failed", seen)
    after = seen[seen.index("ready"):]
    for expected in ("size 400 300", "syscommand f060", "destroy"):
        if expected not in after:
            return fail("no '%s' after the resize and the close" % expected, seen)
    if after.index("size 400 300") > after.index("syscommand f060"):
        return fail("the size came after the close", seen)
    return 0


if __name__ == "__main__":
    sys.exit(main())
