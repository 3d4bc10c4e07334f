"""The Linux backend of the end-to-end tests (see desktop.py): the real
Tollaby binary driven the way a person does, with real input, and what is on
screen read back through the accessibility tree (AT-SPI). Needs a display
and a session bus with the accessibility bus on it; TOLLABY names the
program, and TOLLABY_EMULATOR what runs it if it is built for another
architecture (qemu-aarch64).

One seam for the display system, chosen by the environment:
- X11 (DISPLAY, as with-xvfb gives it): xdotool for the pointer and the
  keyboard, window titles from the X server.
- Wayland (WAYLAND_DISPLAY, as with-sway gives it): wtype for the keyboard;
  there is no pointer tool for sway, so a click becomes focusing the control
  through AT-SPI and pressing it with the keyboard; window titles from the
  compositor's tree (swaymsg)."""

import gettext
import json
import os
import re
import shlex
import signal
import subprocess
import tempfile
import time

import pyatspi
from gi.repository import GLib

from desktop import (TIMEOUT, GaveUp, MessageBox, Program, TimedOut, Unobservable,
                     locale_listed, outline_share, room_beside_the_label, screen_colours,
                     stop, wait_exit, wait_for, x_keys, xdotool)

PLATFORM = "Linux"
PROGRAM = os.environ.get("TOLLABY", "tollaby")
# A program built for another architecture runs through its emulator
# (qemu-user), which makes every start slow (see windows_desktop).
EMULATOR = shlex.split(os.environ.get("TOLLABY_EMULATOR", ""))
SLOW_STARTS = ("translated by %s, every start is slower than under load: the quiet case"
               " is this one here, and the native program runs it under load" % EMULATOR[0]
               if EMULATOR else None)


# The roles the table names, by what they are (AT-SPI's role numbers), in
# the table's words: the names AT-SPI prints for them change between its
# releases (a push button is "button" from at-spi2-core 2.56 on).
ROLES = {
    pyatspi.ROLE_ALERT: "alert",
    pyatspi.ROLE_CHECK_BOX: "check box",
    pyatspi.ROLE_FRAME: "frame",
    pyatspi.ROLE_LABEL: "label",
    pyatspi.ROLE_MENU: "menu",
    pyatspi.ROLE_MENU_BAR: "menu bar",
    pyatspi.ROLE_MENU_ITEM: "menu item",
    pyatspi.ROLE_PUSH_BUTTON: "push button",
    pyatspi.ROLE_STATUS_BAR: "status bar",
    pyatspi.ROLE_TEXT: "text",
}


def role_of(node):
    """The node's role in the table's words; any other role by the name
    AT-SPI gives it."""
    role = node.getRole()
    return ROLES.get(role) or node.getRoleName()


def walk(node, prune=lambda node: False):
    """The node and its subtree, depth first, in the order a screen reader
    meets them; a pruned node's children are left out."""
    yield node
    if not prune(node):
        for child in node:
            if child is not None:
                yield from walk(child, prune)


def find(node, role, name=None):
    """The first node in the subtree with this role (and name)."""
    return next((n for n in walk(node)
                 if role_of(n) == role and (name is None or n.name == name)), None)


def showing(node):
    """The node, if it is on screen now."""
    return node if node and node.getState().contains(pyatspi.STATE_SHOWING) else None


def find_state(node, state):
    """The first node in the subtree in this state."""
    return next((n for n in walk(node) if n.getState().contains(state)), None)


def find_all(node, role):
    return [n for n in walk(node) if role_of(n) == role]


def title_bar_of(frame):
    """The title bar, where GTK draws it itself (GNOME on Wayland): the part
    of the window beside the one that holds the menu bar; None where the
    desktop draws it."""
    parts = [c for c in frame if c is not None]
    if len(parts) < 2:
        return None
    return next((p for p in parts if not find(p, "menu bar")), None)


def controls_of(frame):
    """The window's controls, in the order a screen reader meets them: not
    the menus, the status bar or the title bar."""
    title_bar = title_bar_of(frame)
    return [n for n in walk(frame, prune=lambda n: role_of(n) in ("menu bar", "status bar")
                            or n == title_bar)
            if role_of(n) in ("label", "push button", "check box", "text")]


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def relation_targets(node, relation):
    return [r.getTarget(i) for r in node.getRelationSet()
            if r.getRelationType() == relation for i in range(r.getNTargets())]


def heard_name(node):
    """The name a screen reader announces: the node's own, or for a field,
    which has none, its prompt's, through the "labelled by" relation (where
    the prompt says it labels the field too)."""
    if node.name:
        return node.name
    prompts = [p for p in relation_targets(node, pyatspi.RELATION_LABELLED_BY)
               if node in relation_targets(p, pyatspi.RELATION_LABEL_FOR)]
    return " ".join(p.name for p in prompts)


class Window:
    """A mapped top-level window: its handle on the display system, its title
    as the desktop shows it, and the name the desktop shell matches with an
    application's entry (the WM_CLASS instance on X11, the app_id on
    Wayland)."""

    def __init__(self, handle, title, app_id):
        self.handle = handle
        self.title = title
        self.app_id = app_id

    def __repr__(self):
        return "Window(%r, %r, %r)" % (self.handle, self.title, self.app_id)


def keysym(character):
    """The X keysym of a character: Latin-1's are their code points, the
    rest Unicode keysyms."""
    point = ord(character)
    return point if point < 0x100 else 0x1000000 + point


class X11:
    """An X server: XTEST for the keyboard, xdotool for the pointer and for
    text, the window tree for the windows."""

    pointer = True

    @staticmethod
    def can_type(text):
        return True

    def __init__(self):
        from Xlib import X, display as xdisplay
        self.X = X
        self.x = xdisplay.Display()

    def toplevels(self, pid):
        """The mapped top-level windows of this process, in stacking order."""
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        found = []
        for window in self.x.screen().root.query_tree().children:
            attrs = window.get_attributes()
            if attrs.map_state != self.X.IsViewable or attrs.override_redirect:
                continue
            owner = window.get_full_property(pid_atom, self.X.AnyPropertyType)
            if owner and owner.value[0] == pid:
                wm_class = window.get_wm_class()
                found.append(Window(window, self.title_of(window),
                                    wm_class[0] if wm_class else None))
        return found

    def title_of(self, window):
        """GTK writes the title in UTF-8 to _NET_WM_NAME, and to WM_NAME only
        where Latin-1 can hold it."""
        name = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"),
                                        self.x.intern_atom("UTF8_STRING"))
        if name:
            value = name.value
            return value.decode("utf-8") if isinstance(value, bytes) else value
        return window.get_wm_name()

    def click(self, node):
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", extents.x + extents.width // 2, extents.y + extents.height // 2,
                "click", 1)

    def key(self, window, *keys):
        """Keys go to the window under the pointer: there is no window manager."""
        xdotool("mousemove", "--window", window.handle.id, 5, 5)
        x_keys(*keys)

    def type(self, text):
        self.hold_letters(text)
        xdotool("type", "--delay", 30, text)

    def hold_letters(self, text):
        """Gives each letter of the text that the keyboard map lacks a key of
        its own, for good, as a keyboard with those letters has. xdotool
        would type such a letter by mapping a spare key for a moment and
        back, and a program that reads the map after it is back sees
        another letter."""
        first = self.x.display.info.min_keycode
        mapping = self.x.get_keyboard_mapping(first, self.x.display.info.max_keycode - first + 1)
        present = {symbol for row in mapping for symbol in row}
        free = [first + i for i, row in enumerate(mapping) if not any(row)]
        missing = sorted({c.lower() for c in text if keysym(c) not in present})
        if len(missing) > len(free):
            raise RuntimeError("no free keys left for %r" % missing)
        for letter, keycode in zip(missing, free):
            row = [keysym(letter), keysym(letter.upper())] * (len(mapping[0]) // 2)
            self.x.change_keyboard_mapping(keycode, [row + [0] * (len(mapping[0]) - len(row))])
        self.x.sync()

    def copy(self, text):
        subprocess.run(["xclip", "-selection", "clipboard"], input=text, text=True,
                       check=True)

    def icons(self, window):
        """The window's own icon, every size of it (_NET_WM_ICON: width,
        height, then each pixel as ARGB): {(width, height): RGBA}."""
        prop = window.handle.get_full_property(self.x.intern_atom("_NET_WM_ICON"),
                                               self.X.AnyPropertyType)
        values = list(prop.value) if prop else []
        icons = {}
        while len(values) >= 2:
            width, height = values[0], values[1]
            pixels = values[2:2 + width * height]
            values = values[2 + width * height:]
            icons[(width, height)] = b"".join(
                bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255))
                for p in pixels)
        return icons

    # _MOTIF_WM_HINTS, which window managers read for what to offer: which
    # of its fields hold, and the functions and decorations in them.
    MWM_FUNCTIONS, MWM_DECORATIONS = 1, 2
    MWM_FUNC = {"all": 1, "resize": 2, "move": 4, "minimize": 8, "maximize": 16, "close": 32}
    MWM_DECOR = {"all": 1, "title": 8, "menu": 16, "minimize": 32, "maximize": 64}

    def pixels(self, extents, margin):
        """The screen's colours around a control (DESKTOP coordinates),
        MARGIN pixels beyond it on each side: a function (x, y) -> (r, g, b)
        over that area."""
        return screen_colours(self.x, extents.x, extents.y, extents.width, extents.height,
                              margin)

    def atoms(self, window, name):
        """The atoms a window's property of that name lists."""
        prop = window.handle.get_full_property(self.x.intern_atom(name), self.X.AnyPropertyType)
        return {self.x.get_atom_name(a) for a in prop.value} if prop else set()

    def above(self, window):
        """Whether the window asks to be kept above every other."""
        return "_NET_WM_STATE_ABOVE" in self.atoms(window, "_NET_WM_STATE")

    def abilities(self, window):
        """What the window asks the window manager to offer, and its state,
        from the properties window managers read."""
        X, w = self.X, window.handle

        def atoms(name):
            return self.atoms(window, name)

        hints = w.get_full_property(self.x.intern_atom("_MOTIF_WM_HINTS"), X.AnyPropertyType)
        flags, functions, decorations = (list(hints.value) + [0, 0, 0])[:3] if hints else (0, 0, 0)

        def allowed(bits, table, valid, what):
            if not flags & valid:
                return True
            return bool(bits & table[what]) != bool(bits & table["all"])

        size = w.get_wm_normal_hints()
        fixed = bool(size and size.flags & 0x10 and size.flags & 0x20
                     and (size.min_width, size.min_height) == (size.max_width, size.max_height))
        state = atoms("_NET_WM_STATE")
        kind = atoms("_NET_WM_WINDOW_TYPE") or {"_NET_WM_WINDOW_TYPE_NORMAL"}
        wm_hints = w.get_wm_hints()
        return {
            "move": allowed(functions, self.MWM_FUNC, self.MWM_FUNCTIONS, "move"),
            "resize": allowed(functions, self.MWM_FUNC, self.MWM_FUNCTIONS, "resize")
            and not fixed,
            "minimize": allowed(functions, self.MWM_FUNC, self.MWM_FUNCTIONS, "minimize")
            and allowed(decorations, self.MWM_DECOR, self.MWM_DECORATIONS, "minimize"),
            "maximize": allowed(functions, self.MWM_FUNC, self.MWM_FUNCTIONS, "maximize")
            and allowed(decorations, self.MWM_DECOR, self.MWM_DECORATIONS, "maximize"),
            "close": allowed(functions, self.MWM_FUNC, self.MWM_FUNCTIONS, "close"),
            "title bar": allowed(decorations, self.MWM_DECOR, self.MWM_DECORATIONS, "title"),
            "window menu": allowed(decorations, self.MWM_DECOR, self.MWM_DECORATIONS, "menu"),
            "in the task bar": kind == {"_NET_WM_WINDOW_TYPE_NORMAL"}
            and "_NET_WM_STATE_SKIP_TASKBAR" not in state,
            "above other windows": "_NET_WM_STATE_ABOVE" in state,
            "maximized": bool({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}
                              & state),
            "minimized": "_NET_WM_STATE_HIDDEN" in state
            or bool(wm_hints and wm_hints.flags & 2 and wm_hints.initial_state == 3),
        }

    def request_close(self, window):
        """What a window manager sends when its close box is pressed."""
        from Xlib.protocol import event as xevent
        X = self.X
        message = xevent.ClientMessage(
            window=window.handle, client_type=self.x.intern_atom("WM_PROTOCOLS"),
            data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.handle.send_event(message)
        self.x.flush()

    def close(self):
        try:
            self.x.close()
        except Exception:  # the server is gone already
            pass


# How long after the press that opens a menu GTK still takes a release for
# the end of that press (gtkmenushell.c's MENU_SHELL_TIMEOUT, half a second),
# and a little more.
MENU_GESTURE = 0.6

# The keys the backend presses by name. Each wtype call is a keyboard of its
# own, whose keymap numbers the keys in the order the call names them; GTK
# reads a key's shortcut through the keymap in force when it handles the key,
# not the one the key came with. On a busy machine a key of one call is
# handled once the next call's keymap is in force, where its number stood for
# another key (Ctrl+A taken for Ctrl+V: the name pasted twice). Named first in
# every call, in this order, each of these has one number in every keymap.
NAMED_KEYS = ("a", "v", "f", "space", "Return", "BackSpace", "Tab", "ISO_Left_Tab",
              "Escape", "F1", "F4", "F10", "Right", "Down")


def wtype(*args, text=None):
    """The named keys come first, released (a key that is up stays up). GTK
    never looks up the highest keycode of a keymap, and wtype gives it to the
    last key it is given: a harmless F24 takes that place. Text comes on
    standard input, so that none of it is read as an option."""
    named = tuple(part for key in NAMED_KEYS for part in ("-p", key))
    subprocess.run(("wtype",) + named + tuple(str(a) for a in args) + ("-p", "F24"),
                   input=text, check=True, capture_output=True, text=True)


class Wayland:
    """A sway compositor: wtype for the keyboard, swaymsg for the windows.
    Keys go to the window the compositor has focused."""

    pointer = False

    @staticmethod
    def can_type(text):
        return True

    # sway draws the title bar itself, and keeps what a window asks of it
    # (its size limits, whether it may be maximised) to itself: swaymsg does
    # not show it.
    UNREAD_ABILITIES = ("sway keeps what a window asks of it to itself; a screen reader"
                        " hears only whether it can be resized")

    def abilities(self, window):
        return {}

    def pixels(self, extents, margin):
        raise Unobservable("the tests read the screen's pixels on X11")

    @staticmethod
    def above(window):
        """Not told to the compositor's clients: unread."""
        return None

    def icons(self, window):
        raise Unobservable("a Wayland window has no icon of its own: the compositor shows"
                           " its entry's, found by its application id")
    MODIFIERS = {"ctrl": "ctrl", "alt": "alt", "shift": "shift", "super": "logo"}

    def toplevels(self, pid):
        tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], check=True,
                                         capture_output=True, text=True).stdout)
        found = []

        def visit(node):
            if node.get("pid") == pid and node.get("visible"):
                found.append(Window(node["id"], node.get("name") or "", node.get("app_id")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                visit(child)
        visit(tree)
        return found

    def click(self, node):
        """Focus the control and press it as the keyboard does: there is no
        pointer to click with."""
        node.queryComponent().grabFocus()
        wait_for("focus on %r" % node.name,
                 lambda: node.getState().contains(pyatspi.STATE_FOCUSED))
        if role_of(node) in ("push button", "check box"):
            wtype("-k", "space")

    def focused(self, window):
        """Whether the compositor gives this window the keyboard."""
        tree = json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], check=True,
                                         capture_output=True, text=True).stdout)

        def visit(node):
            if node.get("id") == window.handle:
                return node.get("focused")
            return any(visit(c) for c in node.get("nodes", []) + node.get("floating_nodes", []))
        return visit(tree)

    def key(self, window, *keys):
        """To the window, once the compositor gives it the keyboard (keys
        before that go to whatever had it)."""
        wait_for("the window given the keyboard", lambda: self.focused(window))
        for combination in keys:
            *modifiers, key = combination.split("+")
            if key == "Tab" and "shift" in modifiers:
                key = "ISO_Left_Tab"  # what a keyboard's map gives Shift+Tab
            args = []
            for modifier in modifiers:
                args += ["-M", self.MODIFIERS[modifier.lower()]]
            args += ["-k", key]
            for modifier in reversed(modifiers):
                args += ["-m", self.MODIFIERS[modifier.lower()]]
            wtype(*args)

    def type(self, text):
        wtype("-", text=text)

    def copy(self, text):
        subprocess.run(["wl-copy"], input=text, text=True, check=True)

    def request_close(self, window):
        """What the compositor sends when its close box is pressed."""
        subprocess.run(["swaymsg", "[con_id=%d] kill" % window.handle], check=True,
                       capture_output=True)

    def close(self):
        pass


def accessibility_bus():
    """The address of the accessibility bus, from the session bus."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                           check=True, capture_output=True, text=True).stdout
    return reply.strip()


class GnomeShell(Wayland):
    """GNOME Shell on Wayland (with-gnome-shell): its remote desktop for the
    keyboard, its window list (Introspect) for the windows. No pointer, as on
    sway: a click is focusing the control and pressing it with the keyboard.
    GTK draws the windows' title bars here, which a screen reader reads."""

    UNREAD_ABILITIES = ("GNOME Shell tells no client whether a window is kept above others,"
                        " in its task bar or maximised; a screen reader reads the title bar")
    # The modifiers' keys, as X names them.
    MODIFIERS = {"ctrl": "Control_L", "alt": "Alt_L", "shift": "Shift_L", "super": "Super_L"}

    def __init__(self):
        from gi.repository import Gio
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        # The shell lists its windows to its own portal alone; on this
        # private session nobody else has the portal's name.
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

    @staticmethod
    def can_type(text):
        """What the shell's keyboard (US) has keys for."""
        return all(" " <= c <= "~" for c in text)

    def copy(self, text):
        raise Unobservable("GNOME Shell's clipboard is its windows' alone")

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
        """The window's size: before, maximised (Super+Up) and restored
        (Super+Down), once it has settled."""
        first = self.size(window)
        self.key(window, "super+Up")
        maximised = wait_for("the window maximised",
                             lambda: self.size(window) != first and self.size(window))
        self.key(window, "super+Down")
        restored = wait_for("the window restored",
                            lambda: self.size(window) != maximised and self.size(window))
        return first, maximised, self.settled_size(window, restored)

    def shrink(self, window):
        """The window's size once shrunk as far as it goes from the keyboard,
        as the shell offers: Alt+F8, then the arrows move the right and
        bottom edges (10 px a press), and Return ends it."""
        self.key(window, "alt+F8")
        self.key(window, "Right", *["Left"] * 40, "Down", *["Up"] * 40, "Return")
        return self.settled_size(window, self.size(window))

    def close(self):
        try:
            self.remote_call("Stop")
        except GLib.GError:  # the shell is gone already
            pass


def session():
    if os.environ.get("TOLLABY_GNOME_SHELL"):
        return GnomeShell()
    return Wayland() if os.environ.get("WAYLAND_DISPLAY") else X11()


# What a screen reader started now reads of the program (the process id is
# its argument): the open box's texts, and the main window's controls.
NEW_READER = r"""
import json, sys
from desktop import wait_for
from linux_desktop import controls_of, find, find_all, role_of, showing
import pyatspi
pid = int(sys.argv[1])
app = wait_for("the program", lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                            if a is not None and a.get_process_id() == pid),
                                           None))
frame = wait_for("its window", lambda: showing(find(app, "frame")))
alert = showing(find(app, "alert"))
box = None
if alert is not None:
    box = wait_for("the box's texts", lambda: [l.name for l in find_all(alert, "label") if l.name])
controls = [n.name for n in controls_of(frame) if role_of(n) != "text" and n.name]
print(json.dumps({"box": box, "controls": controls}))
"""
# What the accessibility bridge (at-spi2-atk: Debian 12's 2.46 and 13's
# 2.56 alike) says when a reader asks for its cache after a box it had
# cached for another reader, now gone, was destroyed: it reads the box's
# freed objects (a use after free, in its GetItems), and what it meets
# there decides which of these it says. A plain GTK 3 program whose box is
# destroyed after use says the same; wxGTK destroys every box once it is
# answered, as the program's boxes are to be.
BRIDGE_CACHE = [
    r"Atk-CRITICAL \*\*: .*atk_state_set_contains_state: assertion 'ATK_IS_STATE_SET",
    r"GLib-GObject-CRITICAL \*\*: .*g_object_unref: assertion 'G_IS_OBJECT",
    r"Gtk-CRITICAL \*\*: .*gtk_container_forall: assertion 'GTK_IS_CONTAINER",
]

# A problem said through GLib's log: "(tollaby:123): Gtk-CRITICAL **: ...".
GLIB_PROBLEM = re.compile(r"^\(.*?:\d+\): [\w-]+-(CRITICAL|WARNING) \*\*: .*$", re.M)
# What GTK 3 says when a menu item is pressed through its accessible action
# while its menu is closed (Debian 12's 3.24.38 and 13's 3.24.49 alike): the
# action selects the item in the closed menu, which grabs input for a menu
# that has no window yet, then walks the item's accessible parents up to the
# application's, casting each as a widget's, which the application's is not
# (gtkmenuitemaccessible.c, ensure_menus_unposted). No program can do
# otherwise; the item is pressed all the same.
GTK_MENU_ITEM_ACTION = [
    r"Gdk-CRITICAL \*\*: .*gdk_window_get_window_type: assertion 'GDK_IS_WINDOW \(window\)'",
    r"GLib-GObject-WARNING \*\*: .*invalid cast from 'GtkToplevelAccessible' to 'GtkAccessible'",
    r"Gtk-CRITICAL \*\*: .*gtk_accessible_get_widget: assertion 'GTK_IS_ACCESSIBLE",
]


UNREAD_ABILITIES = (GnomeShell.UNREAD_ABILITIES if os.environ.get("TOLLABY_GNOME_SHELL")
                    else Wayland.UNREAD_ABILITIES if os.environ.get("WAYLAND_DISPLAY") else None)
# The toolkit the program runs on, as (3, 2, 2).
TOOLKIT = tuple(int(n) for n in re.findall(r"\d+", os.environ.get("TOLLABY_TOOLKIT", ""))[:3])
# wxWidgets 3.0 leaves the title bar GTK draws (GNOME) to the desktop's own
# layout of its buttons, GNOME's being Close alone, and so does 3.2 from
# 3.2.9 on ("Show system default window buttons under Wayland"); 3.2.8 and
# older lay out the ones the window's style names (see
# docs/platform-notes.md).
TITLE_BAR_BY_THE_DESKTOP = bool(os.environ.get("TOLLABY_GNOME_SHELL")
                                and (TOOLKIT[:2] == (3, 0) or TOOLKIT >= (3, 2, 9)))
# 3.0 also gives GTK the window's smallest size without the frame GTK draws.
SMALLEST_SIZE_WITHOUT_THE_FRAME = bool(os.environ.get("TOLLABY_GNOME_SHELL")
                                       and TOOLKIT[:2] == (3, 0))

# The names GTK gives a message box of each kind, for a screen reader (in
# the box's language: GTK's catalogue, gtk30).
BOX_KINDS = {"information": "Information", "warning": "Warning", "question": "Question",
             "error": "Error"}


def catalogue(domain, env):
    """A catalogue in the language of a program run in this environment."""
    languages = [env.get(v).split(".")[0] for v in ("LANGUAGE", "LC_ALL", "LANG")
                 if env.get(v)]
    return gettext.translation(domain, languages=languages or ["C"], fallback=True)


def box_kind(name, caption, env):
    """The kind of box a screen reader hears from its name: None where GTK
    names every box by its caption (3.24.49 on Wayland, Debian 13), "none"
    for a box of no kind."""
    gtk = catalogue("gtk30", env)
    for kind, english in BOX_KINDS.items():
        if name == gtk.gettext(english):
            return kind
    if name == caption and os.environ.get("WAYLAND_DISPLAY"):
        return None
    return "none"


class Tollaby(Program):
    """One running Tollaby process and its window."""

    BUTTON_KEYS = ("space", "Return")

    def __init__(self, args=(), env=None, program=PROGRAM, at_once=False):
        self.display = session()
        self.env = env or os.environ
        self.forgiven = []
        # What the program says goes to a file, which no amount of it fills
        # (a pipe nobody reads would stop the program once full).
        self.output = tempfile.TemporaryFile(mode="w+")
        self.actions = []
        self.process = subprocess.Popen(EMULATOR + [program] + list(args), env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT,
                                        text=True)
        if at_once:
            # Nothing else looks at the window first, not even the reader.
            self.window = wait_for("the main window mapped", lambda: self.toplevels()[0],
                                   interval=0.005)
            return
        self.app = wait_for("Tollaby on the accessibility bus", self._find_app)
        self.frame = wait_for("the main window", lambda: showing(find(self.app, "frame")))
        self.window = wait_for("the main window mapped", lambda: self.toplevels()[0])

    # -- finding things -----------------------------------------------------

    def _find_app(self):
        if self.process.poll() is not None:
            raise GaveUp("Tollaby ended with %d before its window appeared; it said:\n%s"
                         % (self.process.returncode, self.errors()))
        for app in pyatspi.Registry.getDesktop(0):
            try:
                pid = app.get_process_id() if app is not None else None
            except GLib.GError:
                # A program started earlier that has just ended may stay
                # listed a while, and its process id can no longer be asked:
                # "Process is defunct". It is not the one started here.
                continue
            if pid == self.process.pid:
                return app
        return None

    def toplevels(self):
        """The mapped top-level windows of this process."""
        return self.display.toplevels(self.process.pid)

    def control(self, role, name=None):
        return wait_for("%s %r" % (role, name), lambda: find(self.frame, role, name))

    @property
    def field(self):
        return self.control("text")

    # -- what is on screen ------------------------------------------------------

    def windows(self):
        return self.toplevels()

    def title(self):
        return self.frame.name

    def bits(self):
        """32 or 64: the program as the kernel runs it (its ELF class)."""
        with open("/proc/%d/exe" % self.process.pid, "rb") as exe:
            return {1: 32, 2: 64}[exe.read(5)[4]]

    def title_bar(self):
        return title_bar_of(self.frame)

    def _controls(self):
        return controls_of(self.frame)

    def controls(self):
        """(role, name) of the controls; the field by its text."""
        return [(role_of(c), text_of(c) if role_of(c) == "text" else c.name)
                for c in self._controls()]

    def field_text(self):
        return text_of(self.field)

    def woman_ticked(self):
        return self.control("check box", "Žena").getState().contains(pyatspi.STATE_CHECKED)

    def focused(self):
        """(role, name) of the control that has the keyboard focus, as a
        screen reader announces it."""
        node = find_state(self.frame, pyatspi.STATE_FOCUSED)
        return (role_of(node), heard_name(node)) if node else None

    def open_menus(self):
        """The menus on screen, each as the names of its items."""
        return [[i.name for i in find_all(menu, "menu item")]
                for menu in find_all(self.frame, "menu")
                if showing(find(menu, "menu item"))]

    @staticmethod
    def items_of(menu):
        return menu

    def announced_names(self):
        return [heard_name(c) for c in self._controls()]

    def announced_roles(self):
        return [role_of(c) for c in self._controls()]

    announced_ticked = woman_ticked

    def menu_bar_read(self):
        """[(menu, [(item, shortcut)])] as a screen reader announces them."""
        return [(menu.name,
                 [(item.name, item.queryAction().getKeyBinding(0).split(";")[-1])
                  for item in find_all(menu, "menu item")])
                for menu in find_all(self.frame, "menu")]

    def menu_titles(self):
        return [menu.name for menu in find_all(self.frame, "menu")]

    def app_id(self):
        return self.window.app_id

    def icons(self):
        return self.display.icons(self.window)

    def _buttons(self):
        return [(c.name, c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
                for c in self._controls() if role_of(c) == "push button"]

    def drawing(self):
        raise Unobservable("read from the styles Windows draws a window by, which GTK"
                           " has not")

    def button_outlines(self):
        """{name: the share of the pixels round each button's edge that
        differ from the window around it}."""
        margin = 4
        return {name: outline_share(self.display.pixels(extents, margin),
                                    extents.width, extents.height, margin)
                for name, extents in self._buttons()}

    def button_label_rooms(self):
        """{name: the room beside each button's label, left and right
        (pixels)}."""
        return {name: room_beside_the_label(self.display.pixels(extents, 0),
                                           extents.width, extents.height)
                for name, extents in self._buttons()}

    def where_the_name_starts(self):
        """How far into the field its first letter stands, and the field's
        width (pixels)."""
        field = self.field
        box = field.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        letter = field.queryText().getCharacterExtents(0, pyatspi.WINDOW_COORDS)
        return letter[0] - box.x, box.width

    def entry_found(self):
        """The desktop entry the shell found for the window (by its
        application id), as it shows it."""
        if not isinstance(self.display, GnomeShell):
            raise Unobservable("no shell here shows windows by their entries")
        return self.window.entry

    def maximize_and_restore(self):
        if not isinstance(self.display, GnomeShell):
            raise Unobservable("no window manager here maximises windows")
        return self.display.maximize_and_restore(self.window)

    def shrink(self):
        if not isinstance(self.display, GnomeShell):
            raise Unobservable("no window manager here resizes windows")
        return self.display.shrink(self.window)

    def abilities(self):
        """What the display system is told the window offers; that it can be
        resized as a screen reader hears it too (they must agree); where GTK
        draws the title bar, the buttons a screen reader finds in it."""
        read = self.display.abilities(self.window)
        title_bar = self.title_bar()
        if title_bar is not None:
            gtk = catalogue("gtk30", self.env)
            buttons = {b.name for b in find_all(title_bar, "push button")}
            for ability, name in (("minimize", "Minimize"), ("maximize", "Maximize"),
                                  ("close", "Close")):
                read[ability] = gtk.gettext(name) in buttons
        resizable = self.frame.getState().contains(pyatspi.STATE_RESIZABLE)
        if "resize" in read and read["resize"] != resizable:
            read["resize"] = "told the display %s, heard %s" % (read["resize"], resizable)
        else:
            read["resize"] = resizable
        return read

    # -- input ----------------------------------------------------------------

    def click(self, node):
        self.display.click(node)

    def press(self, name):
        self.click(wait_for("a control %r" % name,
                            lambda: find(self.frame, "push button", name)
                            or find(self.frame, "check box", name)))

    def act(self, name):
        """Presses a button, the check box or a menu item through its
        accessible action, as a screen reader, voice control or switch
        access does: no input event comes with it. Another process sends the
        call and the test goes on at once, as a screen reader goes on
        reading: a program that answered only once the box it opens is
        closed must fail on what comes next, not hang the test."""
        node = wait_for("a control %r" % name,
                        lambda: next(filter(None, (find(self.frame, role, name) for role in
                                                   ("push button", "check box", "menu item"))),
                                     None))
        if role_of(node) == "menu item":
            for pattern in GTK_MENU_ITEM_ACTION:
                self.forgive(pattern, "GTK 3's action of a menu item, in every GTK 3 program")
        self.actions.append(subprocess.Popen(
            ["dbus-send", "--bus=" + accessibility_bus(), "--print-reply",
             "--dest=" + node.app.bus_name, node.path, "org.a11y.atspi.Action.DoAction",
             "int32:0"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def can_type(self, text):
        return self.display.can_type(text)

    def key(self, *keys, window=None):
        self.display.key(window or self.window, *keys)

    def type_name(self, name):
        """Types into the name field, over what it holds."""
        field = self.field
        self.click(field)
        self.key("ctrl+a", "BackSpace")
        if name:
            self.display.type(name)
        try:
            wait_for("the name %r in the field" % name, lambda: text_of(field) == name)
        except TimedOut:
            raise TimedOut("typed %r, the field holds %r" % (name, text_of(field)))

    def set_name(self, name):
        """For text that cannot be typed: set it as assistive technology does."""
        field = self.field
        field.queryEditableText().setTextContents(name)
        wait_for("the name in the field", lambda: text_of(field) == name)

    def copy(self, text):
        self.display.copy(text)

    def click_field(self):
        self.click(self.field)

    def set_woman(self, ticked):
        box = self.control("check box", "Žena")
        if box.getState().contains(pyatspi.STATE_CHECKED) != ticked:
            self.click(box)
        wait_for("Žena %s" % ("ticked" if ticked else "unticked"),
                 lambda: box.getState().contains(pyatspi.STATE_CHECKED) == ticked)

    def choose(self, menu, item):
        """With the pointer where there is one, else as the keyboard does:
        F10 opens the first menu, Right moves on to the next, Down walks the
        items."""
        if self.display.pointer:
            title = self.control("menu", menu)
            opened = time.monotonic()
            self.click(title)
        else:
            menus = [m.name for m in find_all(self.frame, "menu")]
            self.key("F10", *["Right"] * menus.index(menu))
        entry = wait_for("menu item %r" % item,
                         lambda: showing(find(self.app, "menu item", item)))
        if self.display.pointer:
            # As a hand clicks: GTK (3.24.52 on) takes a release within
            # half a second of the press that opened the menu for the end of
            # that press, dragged to an item, and leaves the item be.
            time.sleep(max(0.0, opened + MENU_GESTURE - time.monotonic()))
            self.click(entry)
            return
        # Down moves one item at a time, from wherever the menu opened.
        selected = lambda: entry.getState().contains(pyatspi.STATE_SELECTED)
        for _ in range(len(find_all(entry.parent, "menu item"))):
            if selected():
                break
            self.key("Down")
            try:
                wait_for("menu item %r selected" % item, selected, timeout=1)
            except TimedOut:
                pass  # another item was: Down again
        if not selected():
            raise TimedOut("menu item %r was never selected" % item)
        self.key("Return")

    # -- message boxes ----------------------------------------------------------

    def message_box(self):
        """Waits for the one message box and reads it: the caption is its
        window's title, the message the label that holds it. (GTK on Wayland
        draws the caption inside the box as a label too.)"""
        alert = wait_for("a message box", lambda: showing(find(self.app, "alert")))
        window = wait_for("the box's window",
                          lambda: [w for w in self.toplevels() if w.handle != self.window.handle])
        assert len(window) == 1, "more than one box: %r" % window
        caption = window[0].title
        labels = wait_for("the box's message",
                          lambda: [l.name for l in find_all(alert, "label") if l.name])
        if len(labels) > 1 and caption in labels:
            labels.remove(caption)
        assert len(labels) == 1, "more than one message: %r" % labels
        buttons = [b.name for b in find_all(alert, "push button")]
        return MessageBox(caption, labels[0], window[0], buttons=buttons,
                          kind=box_kind(alert.name, caption, self.env),
                          above=self.display.above(window[0]))

    def box_names(self, box):
        """The box's own name and its buttons', as a screen reader announces
        them."""
        alert = find(self.app, "alert")
        return [alert.name] + [button.name for button in find_all(alert, "push button")]

    def dismiss(self, box):
        self.key("Return", window=box.window)
        wait_for("the box to close",
                 lambda: not find(self.app, "alert") and len(self.toplevels()) == 1)

    # -- ending -------------------------------------------------------------------

    def request_close(self):
        self.display.request_close(self.window)

    press_close_box = request_close

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)

    def wait_exit(self, timeout=TIMEOUT):
        return wait_exit(self.process, "Tollaby", timeout)

    def errors(self):
        self.output.seek(0)
        return self.output.read()

    def box_window(self):
        """The one window beside the main one: a box."""
        boxes = wait_for("a box", lambda: [w for w in self.toplevels()
                                          if w.handle != self.window.handle])
        assert len(boxes) == 1, "more than one box: %r" % boxes
        return boxes[0]

    def read_as_a_new_reader(self, box_on_screen):
        """What a screen reader started once the screen shows the box (or
        no box any more) reads, in a process of its own: {"box": the open
        box's texts or None, "controls": the names of the main window's
        controls}."""
        wait_for("the box %s" % ("on screen" if box_on_screen else "gone"),
                 lambda: len(self.toplevels()) == (2 if box_on_screen else 1))
        for pattern in BRIDGE_CACHE:
            self.forgive(pattern, "the accessibility bridge's cache of a destroyed box")
        read = subprocess.run(["/usr/bin/python3", "-c", NEW_READER, str(self.process.pid)],
                              env=dict(os.environ, PYTHONPATH=os.path.dirname(__file__)),
                              capture_output=True, text=True, timeout=60)
        if read.returncode != 0:
            raise AssertionError("the new reader failed: " + read.stderr)
        return json.loads(read.stdout)

    def forgive(self, pattern, reason):
        """Lets the run say this one problem (a regular expression over the
        line), which the case names with the reason it is not the
        program's."""
        self.forgiven.append((re.compile(pattern), reason))

    def problems(self):
        """What the program said of a problem through GLib's log (a
        critical or a warning, of GTK, GLib or any library on the way) that
        no case forgives."""
        return [m.group(0) for m in GLIB_PROBLEM.finditer(self.errors())
                if not any(p.search(m.group(0)) for p, _ in self.forgiven)]

    def close(self):
        """Ends the program; fails the case if it said a problem meanwhile."""
        if self.output.closed:
            return
        stop(self.process)
        for action in self.actions:
            stop(action)
        problems = self.problems()
        self.output.close()
        self.display.close()
        if problems:
            raise AssertionError("the program said, while it ran:\n" + "\n".join(problems))


def has_locale(name):
    """Whether this machine's C library can take this locale."""
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return locale_listed(name, listed)


def start(args=(), env=None, dpi=None, menu_bar=(), activate=True):
    """The program started as a user starts it, as soon as its window
    appears (the desktop activates it); with activate=False, handed back the
    moment its window is mapped, to be closed at once. The AT-SPI tree shows
    the menu bar, so its layout need not be given."""
    if dpi:
        raise Unobservable("GTK takes its scale from the desktop, not from a DPI setting")
    # The program's own texts, whatever language the desktop running the
    # tests speaks, unless a case names a locale.
    if env is None:
        env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="")
    return Tollaby(args, env, at_once=not activate)


def run_without_display():
    """The program started with no display at all: (status, standard error)."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    run = subprocess.run(EMULATOR + [PROGRAM], env=env, capture_output=True, text=True, timeout=30)
    return run.returncode, run.stderr


def kill_display_server():
    os.kill(int(os.environ["DISPLAY_SERVER_PID"]), signal.SIGKILL)
