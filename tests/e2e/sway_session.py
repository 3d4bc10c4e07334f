"""A sway compositor (WAYLAND_DISPLAY, as with-sway gives it): wtype for the
keyboard, swaymsg for the windows. There is no pointer tool for sway: a
click is focusing the control through AT-SPI and pressing it with the
keyboard. Keys go to the window the compositor has focused."""

import json
import subprocess

import pyatspi

from atspi_tree import role_of
from display_session import WaylandSession, Window
from seam import wait_for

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


def sway_tree():
    return json.loads(subprocess.run(["swaymsg", "-t", "get_tree"], check=True,
                                     capture_output=True, text=True).stdout)


class Sway(WaylandSession):
    name = "sway"
    # sway draws the title bar itself, and keeps what a window asks of it
    # (its size limits, whether it may be maximised) to itself: swaymsg does
    # not show it.
    unread_abilities = ("sway keeps what a window asks of it to itself; a screen reader"
                        " hears only whether it can be resized")
    MODIFIERS = {"ctrl": "ctrl", "alt": "alt", "shift": "shift", "super": "logo"}

    def toplevels(self, pid):
        found = []

        def visit(node):
            if node.get("pid") == pid and node.get("visible"):
                found.append(Window(node["id"], node.get("name") or "", node.get("app_id")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                visit(child)
        visit(sway_tree())
        return found

    def click(self, node):
        node.queryComponent().grabFocus()
        wait_for("focus on %r" % node.name,
                 lambda: node.getState().contains(pyatspi.STATE_FOCUSED))
        if role_of(node) in ("push button", "check box"):
            wtype("-k", "space")

    def focused(self, window):
        """Whether the compositor gives this window the keyboard."""
        def visit(node):
            if node.get("id") == window.handle:
                return node.get("focused")
            return any(visit(c) for c in node.get("nodes", []) + node.get("floating_nodes", []))
        return visit(sway_tree())

    def key(self, window, *keys):
        """Once the compositor gives the window the keyboard (keys before
        that go to whatever had it)."""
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
        subprocess.run(["swaymsg", "[con_id=%d] kill" % window.handle], check=True,
                       capture_output=True)

    def screenshot(self, path):
        subprocess.run(["grim", path], check=True, capture_output=True)
