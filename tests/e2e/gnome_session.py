"""GNOME Shell on Wayland (with-gnome-shell): its remote desktop for the
keyboard, its window list (Introspect) for the windows. No pointer, as on
sway: a click is focusing the control and pressing it with the keyboard.
GTK draws the windows' title bars here, which a screen reader reads."""

import time

import pyatspi
from gi.repository import GLib

from atspi_tree import role_of
from display_session import WaylandSession, Window, keysym
from seam import wait_for


class GnomeShell(WaylandSession):
    name = "GNOME Shell"
    unread_abilities = ("GNOME Shell tells no client whether a window is kept above others,"
                        " in its task bar or maximised; a screen reader reads the title bar")
    # The modifiers' keys, as X names them.
    MODIFIERS = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L", "super": "Super_L"}

    def __init__(self):
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        # The shell lists its windows, and takes screenshots, for its own
        # portal alone; on this private session nobody else has the
        # portal's name.
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", ("(su)", ("org.freedesktop.impl.portal.desktop.gnome", 0)))
        self.remote = self.call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                "org.gnome.Mutter.RemoteDesktop", "CreateSession")[0]
        self.remote_call("Start")

    def call(self, name, path, interface, method, args=None):
        parameters = GLib.Variant(*args) if args else None
        return self.bus.call_sync(name, path, interface, method, parameters, None, 0, -1,
                                  None).unpack()

    def remote_call(self, method, args=None):
        self.call("org.gnome.Mutter.RemoteDesktop", self.remote,
                  "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def windows(self):
        """{id: properties} of every window the shell shows."""
        return self.call("org.gnome.Shell", "/org/gnome/Shell/Introspect",
                         "org.gnome.Shell.Introspect", "GetWindows")[0]

    def toplevels(self, pid):
        """The shown windows (the shell names no process: the program under
        test is all that runs here)."""
        found = []
        for handle, window in sorted(self.windows().items()):
            if not window.get("is-hidden"):
                shown = Window(handle, window.get("title") or "", window.get("wm-class"))
                shown.entry = window.get("app-id")
                shown.size = (window.get("width"), window.get("height"))
                found.append(shown)
        return found

    def entry_found(self, window):
        return window.entry

    def focused(self, window):
        return bool(self.windows().get(window.handle, {}).get("has-focus"))

    @staticmethod
    def keysym(name):
        from Xlib import XK
        return XK.string_to_keysym(name) if len(name) > 1 else keysym(name)

    def press(self, symbol, down):
        self.remote_call("NotifyKeyboardKeysym", ("(ub)", (symbol, down)))

    def click(self, node):
        node.queryComponent().grabFocus()
        wait_for("focus on %r" % node.name,
                 lambda: node.getState().contains(pyatspi.STATE_FOCUSED))
        if role_of(node) in ("push button", "check box"):
            self.press(self.keysym("space"), True)
            self.press(self.keysym("space"), False)

    # How long a hand holds a key, and keeps the next one waiting. With no
    # time between them, a combination's keys all reach the shell before
    # GTK has read them: GTK asks for a menu's grab with the serial of the
    # last event it read, the shell grants one only for a key still held or
    # the latest release, and the menu that Alt+F opened closes at once.
    KEY_HOLD = 0.1

    def key(self, window, *keys):
        wait_for("the window given the keyboard", lambda: self.focused(window))
        for combination in keys:
            *modifiers, key = combination.split("+")
            held = [self.keysym(self.MODIFIERS[m.lower()]) for m in modifiers]
            key = self.keysym(key)
            for symbol, down in ([(s, True) for s in held] + [(key, True), (key, False)]
                                 + [(s, False) for s in reversed(held)]):
                self.press(symbol, down)
                time.sleep(self.KEY_HOLD)

    def type(self, text):
        for character in text:
            self.press(keysym(character), True)
            self.press(keysym(character), False)

    def can_type(self, text):
        """What the shell's keyboard (US) has keys for."""
        return all(" " <= c <= "~" for c in text)

    def copy(self, text):
        self.cannot("GNOME Shell's clipboard is its windows' alone")

    def request_close(self, window):
        """What the shell does with the close box or Alt+F4, which it keeps
        for itself."""
        self.key(window, "alt+F4")

    def size(self, window):
        """The window's size as the shell has it."""
        return next(w.size for w in self.toplevels(None) if w.handle == window.handle)

    def settled_size(self, window, size):
        """The window's size once it stays the same for 0.1 s (at most 1 s
        after SIZE was read)."""
        for _ in range(10):
            time.sleep(0.1)
            size, previous = self.size(window), size
            if size == previous:
                break
        return size

    def maximize_and_restore(self, window):
        """Maximised by Super+Up and restored by Super+Down, once settled."""
        first = self.size(window)
        self.key(window, "super+Up")
        maximised = wait_for("the window maximised",
                             lambda: self.size(window) != first and self.size(window))
        self.key(window, "super+Down")
        restored = wait_for("the window restored",
                            lambda: self.size(window) != maximised and self.size(window))
        return first, maximised, self.settled_size(window, restored)

    def shrink(self, window):
        """As the shell offers it from the keyboard: Alt+F8, then the arrows
        move the right and bottom edges (10 px a press), and Return ends it."""
        self.key(window, "alt+F8")
        self.key(window, "Right", *["Left"] * 40, "Down", *["Up"] * 40, "Return")
        return self.settled_size(window, self.size(window))

    def screenshot(self, path):
        done, _ = self.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                            "org.gnome.Shell.Screenshot", "Screenshot",
                            ("(bbs)", (False, False, path)))
        if not done:
            self.cannot("the shell took no screenshot")

    def close(self):
        try:
            self.remote_call("Stop")
        except GLib.GError:  # the shell is gone already
            pass
