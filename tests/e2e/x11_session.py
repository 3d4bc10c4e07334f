"""An X server (DISPLAY, as with-xvfb gives it): XTEST for the keyboard,
xdotool for the pointer and for text, the window tree for the windows and
what they ask of a window manager. No window manager runs: keys go to the
window under the pointer."""

import subprocess

import pyatspi

from display_session import Session, Window, keysym
from x_screen import screen_colours, screenshot, x_keys, xdotool


class X11(Session):
    name = "X11"
    pointer = True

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
        """DESKTOP coordinates."""
        return screen_colours(self.x, extents.x, extents.y, extents.width, extents.height,
                              margin)

    def atoms(self, window, name):
        """The atoms a window's property of that name lists."""
        prop = window.handle.get_full_property(self.x.intern_atom(name), self.X.AnyPropertyType)
        return {self.x.get_atom_name(a) for a in prop.value} if prop else set()

    def above(self, window):
        return "_NET_WM_STATE_ABOVE" in self.atoms(window, "_NET_WM_STATE")

    def abilities(self, window):
        """From the properties window managers read."""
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

    def screenshot(self, path):
        screenshot(path)

    def close(self):
        try:
            self.x.close()
        except Exception:  # the server is gone already
            pass
