"""The Windows backend of the end-to-end tests (see seam.py): the real
tollaby.exe under Wine on a virtual X server, driven only by real X input,
and read back from outside the way Windows assistive technology reads other
programs' windows (the reader, winreader.exe: see wine_session).
TOLLABY_EXE names the program."""

import os
import subprocess
import tempfile

from seam import (GaveUp, MessageBox, Platform, Program, TimedOut, Unobservable,
                  locale_listed, stop, wait_exit, wait_for)
from wine_session import (ENV, PROGRAM_WINEDEBUG, READER, READER_WINEDEBUG, WINE, WINE64,
                          inspect, kind_shown, set_dpi)
from x_screen import (outline_share, room_beside_the_label, screen_colours, screenshot, x_keys,
                      xdotool)

PROGRAM = os.environ.get("TOLLABY_EXE")
NO_WINDOW_MANAGER = ("Wine on a display without a window manager keeps the program's window"
                     " as the program sizes it")

FRAME_CLASS = "wxWindow"
BOX_CLASS = "#32770"   # the system's dialog class: the message boxes
MENU_CLASS = "#32768"  # an open menu


# What oleacc tells a screen reader of a control's role and state.
ROLE_CLIENT = 10  # a window's client area, and Wine's answer for controls it has no proxy for
ROLES = {41: "label", 42: "text", 43: "push button", 44: "check box"}
ROLE_MENU_ITEM = 12
STATE_FOCUSED = 0x4
STATE_CHECKED = 0x10
STATE_INVISIBLE = 0x8000
STATE_NAMES = {"unavailable": 0x1, "focused": STATE_FOCUSED, "checked": STATE_CHECKED,
               "invisible": STATE_INVISIBLE, "focusable": 0x100000}
# A window's styles, and the parts of its title bar (TITLEBARINFO's rgstate).
WS_CAPTION, WS_THICKFRAME, WS_SYSMENU = 0xC00000, 0x40000, 0x80000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x20000, 0x10000
WS_EX_TOPMOST, WS_EX_TOOLWINDOW, WS_EX_APPWINDOW = 0x8, 0x80, 0x40000
SBARS_SIZEGRIP, ES_NOHIDESEL = 0x100, 0x100
STATUS_BAR_CLASS = "msctls_statusbar32"
SS_TYPEMASK, SS_ICON = 0x1F, 0x3
TITLE_BAR, TITLE_BAR_MINIMIZE, TITLE_BAR_MAXIMIZE, TITLE_BAR_CLOSE = 0, 2, 3, 5
# Everything a main window offers is read from the window itself, and the
# system draws the title bar the window's styles ask for.


class WindowsPlatform(Platform):
    name = "Windows"
    # Everything a main window offers is read from the window itself, and
    # the system draws the title bar the window's styles ask for.
    unread_abilities = None
    title_bar_by_the_desktop = False
    smallest_size_without_the_frame = False

    def __init__(self):
        # The 32-bit program runs translated by qemu-user: each of its starts
        # is slower than a loaded machine makes a native one.
        self.slow_starts = ("translated by qemu, every start is slower than under load: the"
                            " quiet case is this one here, and the 64-bit twin runs it under"
                            " load" if os.environ.get("TOLLABY_WINE32_ROOT") else None)

    def start(self, args=(), env=None, dpi=None, menu_bar=(), activate=True):
        locale = (env or {}).get("LC_ALL", "C")
        if not self.has_locale(locale):
            raise Unobservable("Wine here has no %s locale to start the program in" % locale)
        return WinTollaby(self, args, env=env, dpi=dpi, menu_bar=menu_bar, activate=activate)

    def run_without_display(self):
        raise Unobservable("a Windows program always has its desktop")

    def kill_display_server(self):
        raise Unobservable("a Windows program always has its desktop")

    def has_locale(self, name):
        """Wine takes the user's language from the C library's locale, the
        machine's or, for the 32-bit Wine, its root's."""
        listed = subprocess.run(["localedef",
                                 "--prefix=" + os.environ.get("TOLLABY_WINE32_ROOT", "/"),
                                 "--list-archive"], capture_output=True, text=True).stdout.split()
        return locale_listed(name, listed)

    def screenshot(self, path):
        """Wine draws its windows on the X display."""
        screenshot(path)


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


def kind_of(control):
    """A control's kind in the words the tests use for every platform."""
    if control["class"] == "Button":
        return "push button" if control["checked"] is None else "check box"
    return {"Static": "label", "Edit": "text"}.get(control["class"], control["class"])


def gtk_accelerator(shortcut):
    """Windows' "Alt+F4" as the tests write it for every platform, "<Alt>F4"."""
    *modifiers, key = shortcut.split("+")
    return "".join("<%s>" % m for m in modifiers) + key


def labelled_controls(window):
    """The window's controls that show a text: the prompt, the field, the
    check box and the buttons (not the status bar)."""
    return [c for c in window["controls"] if c["class"] in ("Static", "Edit", "Button")]


class WinTollaby(Program):
    """One running tollaby.exe and what it shows."""

    # On Windows Return does not press the focused button of a frame: only a
    # dialog has a dialog manager to do that.
    BUTTON_KEYS = ("space",)

    def __init__(self, platform=None, args=(), program=PROGRAM, cwd=None, env=None,
                 activate=True, menu_bar=(), dpi=None):
        super().__init__(platform or WindowsPlatform())
        self.menu_bar = menu_bar
        self.dpi = dpi
        if dpi:
            set_dpi(dpi)
        env = dict(env or ENV, WINEDEBUG=PROGRAM_WINEDEBUG)
        # Kept in a file, not a pipe that nobody reads while the program runs.
        self.log = tempfile.TemporaryFile()
        self.frame = None
        self.actions = []
        # A tollaby.exe this test did not start is not read: the one it
        # starts is known by its process id once its window appears.
        self.pid = None
        self.strangers = {w["pid"] for w in inspect()}
        self.process = subprocess.Popen([WINE, program] + list(args), env=env, cwd=cwd,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        try:
            self.frame = wait_for("the main window", self._frame, timeout=60)
            if activate:
                self.activate()
        except TimedOut as timed_out:
            # A start that hangs is a failed start too: show how far it got.
            said = self.errors()
            self.close()
            raise TimedOut("%s; Wine said:\n%s" % (timed_out, said)) from None
        except BaseException:
            self.close()
            raise

    def activate(self):
        """There is no window manager to give the new window the keyboard:
        the user clicks its title bar."""
        left, top, right, bottom = self.frame["title_bar"]
        self.click_at([left, top, (left + right) // 2, bottom])
        wait_for("the window active", lambda: self.refresh()["active"] == self.frame["hwnd"])

    def _frame(self):
        if self.process.poll() is not None:
            # Also asked while the window is up: which of the two matters.
            when = "before its window appeared" if self.frame is None else "with its window up"
            raise GaveUp("tollaby.exe ended with %d %s; Wine said:\n%s"
                         % (self.process.returncode, when, self.errors()))
        frames = [w for w in self._windows() if w["class"].startswith(FRAME_CLASS)]
        if len(frames) != 1 or not frames[0]["controls"]:
            return None
        self.pid = frames[0]["pid"]
        return frames[0]

    def _windows(self, accessible=False):
        """The visible windows of the program this test started."""
        return [w for w in inspect(accessible) if w["pid"] == self.pid
                or self.pid is None and w["pid"] not in self.strangers]

    def _windows_of_class(self, name):
        return [w for w in self._windows() if w["class"] == name]

    def refresh(self):
        self.frame = wait_for("the main window", self._frame)
        return self.frame

    def _control(self, text=None, kind=None):
        def found():
            return next((c for c in self.refresh()["controls"]
                         if (text is None or c["text"] == text)
                         and (kind is None or kind_of(c) == kind)), None)
        return wait_for("a %s %r" % (kind or "control", text), found,
                        seen=lambda: ", ".join("%s %r" % (kind_of(c), c["text"])
                                               for c in self.frame["controls"]))

    # -- what is on screen ------------------------------------------------------

    def windows(self):
        return self._windows()

    def title(self):
        return self.refresh()["title"]

    def bits(self):
        """32 or 64: the program as Windows runs it."""
        return self.refresh()["bits"]

    def controls(self):
        return [(kind_of(c), c["text"]) for c in labelled_controls(self.refresh())]

    def field_text(self):
        return self._control(kind="text")["text"]

    def ticked(self, name):
        return self._control(name, "check box")["checked"]

    def open_menus(self):
        """The open menus, as windows: their items cannot be read."""
        return self._windows_of_class(MENU_CLASS)

    def items_of(self, menu):
        raise Unobservable("Wine keeps a menu's items in the process that owns it,"
                           " out of other programs' reach")

    # -- what a screen reader hears (oleacc) -------------------------------------

    def _heard(self):
        """The main window as oleacc gives it to a screen reader."""
        return wait_for("the main window through oleacc",
                        lambda: next(w for w in self._windows(accessible=True)
                                     if w["hwnd"] == self.frame["hwnd"]))

    def _heard_controls(self):
        return labelled_controls(self._heard())

    def announced_names(self):
        """Windows names an edit field after the static text before it."""
        return [c["accessible"]["name"] for c in self._heard_controls()]

    # Wine's oleacc (8.0) has a proxy of its own for the edit field alone: it
    # gives every other control the generic client role and no checked state,
    # where Windows gives each control its own role and state.
    def announced_roles(self):
        controls = self._heard_controls()
        generic = [kind_of(c) for c in controls if c["accessible"]["role"] == ROLE_CLIENT]
        if generic:
            raise Unobservable("Wine's oleacc gives the generic client role to: "
                               + ", ".join(generic))
        return [ROLES.get(c["accessible"]["role"]) for c in controls]

    def announced_ticked(self, name):
        box = next(c for c in self._heard_controls()
                   if kind_of(c) == "check box" and c["text"] == name)
        if box["accessible"]["role"] == ROLE_CLIENT:
            raise Unobservable("Wine's oleacc gives the check box the generic client role "
                               "and no checked state")
        return bool(box["accessible"]["state"] & STATE_CHECKED)

    def focused(self):
        """(role, name) of the control that oleacc says has the keyboard
        focus. Where Wine gives the generic role, the window's class tells
        what the control is."""
        for c in self._heard_controls():
            if c["accessible"]["state"] & STATE_FOCUSED:
                role = c["accessible"]["role"]
                return (kind_of(c) if role == ROLE_CLIENT else ROLES.get(role),
                        c["accessible"]["name"])
        return None

    def menu_bar_read(self):
        """[(menu, [(item, shortcut)])] as the menu bar's accessible object
        gives them: each menu an item of the bar, whose items carry their
        shortcut after a tab, as Windows draws it ("Konec\tAlt+F4")."""
        bar = self._heard()["menu_bar"]
        if bar is None:
            raise Unobservable("Wine's oleacc gives no menu bar object (OBJID_MENU)")

        def items(node):
            found = [node] if node["role"] == ROLE_MENU_ITEM else []
            for child in node["children"]:
                found += items(child)
            return found

        read = []
        for menu in bar["children"]:
            entries = []
            for item in items(menu)[1:]:
                name, _, shortcut = item["name"].partition("\t")
                entries.append((name, gtk_accelerator(shortcut)))
            read.append((menu["name"].replace("&", ""), entries))
        return read

    def menu_titles(self):
        return [menu for menu, _ in self.menu_bar_read()]

    def app_id(self):
        raise Unobservable("Windows matches a window with its shortcut by the program's path")

    def entry_found(self):
        raise Unobservable("Windows matches a window with its shortcut by the program's path")

    def maximize_and_restore(self):
        raise Unobservable(NO_WINDOW_MANAGER)

    def shrink(self):
        raise Unobservable(NO_WINDOW_MANAGER)

    def read_as_a_new_reader(self, box_on_screen):
        raise Unobservable("Windows has no bridge between a program and its readers:"
                           " each reader asks the program's windows itself")

    def _button_pixels(self, margin):
        """{name: (the screen's colours over each button and MARGIN pixels
        round it, its width, its height)}. Wine draws its windows on the X
        display, where Windows' screen coordinates are the display's."""
        from Xlib import display
        screen = display.Display()
        try:
            found = {}
            for c in self.refresh()["controls"]:
                if kind_of(c) == "push button":
                    left, top, right, bottom = c["rect"]
                    width, height = right - left, bottom - top
                    found[c["text"]] = (screen_colours(screen, left, top, width, height, margin),
                                        width, height)
            return found
        finally:
            screen.close()

    def button_outlines(self):
        margin = 4
        return {name: outline_share(colour, width, height, margin)
                for name, (colour, width, height) in self._button_pixels(margin).items()}

    def button_label_rooms(self):
        return {name: room_beside_the_label(colour, width, height)
                for name, (colour, width, height) in self._button_pixels(0).items()}

    def where_the_name_starts(self):
        raise Unobservable("the reader reads no letter's place in a field")

    def icons(self):
        raise Unobservable("Windows shows the icon of the program's resources, which"
                           " windows.executable reads")

    def abilities(self):
        """From the window's styles, and the title bar's buttons as the
        system's title bar object reports them to a screen reader."""
        frame = self.refresh()
        style, exstyle, parts = frame["style"], frame["exstyle"], frame["title_bar_states"]

        def shown(part):
            return not parts[part] & STATE_INVISIBLE
        return {
            "move": bool(style & WS_CAPTION == WS_CAPTION),
            "resize": bool(style & WS_THICKFRAME),
            "minimize": bool(style & WS_MINIMIZEBOX) and shown(TITLE_BAR_MINIMIZE),
            "maximize": bool(style & WS_MAXIMIZEBOX) and shown(TITLE_BAR_MAXIMIZE),
            "close": bool(style & WS_SYSMENU) and shown(TITLE_BAR_CLOSE),
            "title bar": bool(style & WS_CAPTION == WS_CAPTION) and shown(TITLE_BAR),
            "window menu": bool(style & WS_SYSMENU),
            "in the task bar": not exstyle & WS_EX_TOOLWINDOW or bool(exstyle & WS_EX_APPWINDOW),
            "above other windows": bool(exstyle & WS_EX_TOPMOST),
            "maximized": frame["zoomed"],
            "minimized": frame["iconic"],
        }

    def drawing(self):
        """From the styles Windows draws the window and its controls by."""
        frame = self.refresh()
        status_bar = next(c for c in frame["controls"] if c["class"] == STATUS_BAR_CLASS)
        return {"size grip": bool(status_bar["style"] & SBARS_SIZEGRIP),
                "selection shown without the focus":
                    bool(self._control(kind="text")["style"] & ES_NOHIDESEL)}

    def text_height(self):
        return self.refresh()["controls"][0]["text_size"][1]

    def clipped_texts(self):
        """The texts whose control is smaller than the text drawn in the
        screen's message font, the one the controls are drawn in."""
        clipped = []
        for c in labelled_controls(self.refresh()):
            left, top, right, bottom = c["rect"]
            width, height = c["text_size"]
            if width > right - left or height > bottom - top:
                clipped.append(c["text"])
        return clipped

    # -- input ---------------------------------------------------------------

    def point_at_frame(self):
        """Keys go to the window under the pointer: there is no window manager."""
        rect = self.frame["rect"]
        xdotool("mousemove", rect[0] + 10, (rect[1] + rect[3]) // 2)

    def click_at(self, rect):
        xdotool("mousemove", *centre(rect))
        xdotool("click", 1)

    def press(self, name):
        self.click_at(self._control(name)["rect"])

    def act(self, name):
        """Presses a control or a menu item through its default action
        (oleacc's accDoDefaultAction), as voice control and switch access
        do. The action returns once the program has taken the press: a box
        it asks for opens after that."""
        action = subprocess.Popen([WINE64, READER, "--default-action", str(self.frame["hwnd"]),
                                   name], env=dict(ENV, WINEDEBUG=READER_WINEDEBUG),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.actions.append(action)
        try:
            status = action.wait(30)
        except subprocess.TimeoutExpired:
            raise TimedOut("the default action on %r did not return" % name) from None
        said = action.stderr.read()
        if "0x80004001" in said:  # E_NOTIMPL
            raise Unobservable("Wine's oleacc does no default action for %r" % name)
        if "no menu bar object" in said:
            raise Unobservable("Wine's oleacc gives no menu bar object (OBJID_MENU)")
        if status != 0:
            raise GaveUp("the reader could not press %r (%d): %s" % (name, status, said))

    def key(self, *keys):
        self.point_at_frame()
        x_keys(*keys)

    @staticmethod
    def can_type(text):
        """xdotool types a letter missing from the keyboard map by remapping a
        spare key for a moment; Wine reads the map once, at start."""
        return text.isascii()

    def type_name(self, name):
        self.click_at(self._control(kind="text")["rect"])
        x_keys("ctrl+a", "BackSpace")
        if name:
            xdotool("type", "--delay", 30, name)
        wait_for("the name %r in the field" % name, lambda: self.field_text() == name,
                 timeout=10)

    def set_name(self, name):
        """As assistive technology sets a field. WM_SETTEXT is not bound by
        the field's length limit, which binds only what the user enters."""
        subprocess.run([WINE64, READER, "--set-text", str(self._control(kind="text")["hwnd"]),
                        name], env=ENV, check=True, timeout=30)
        wait_for("the name in the field", lambda: self.field_text() == name)

    @staticmethod
    def copy(text):
        subprocess.run(["xclip", "-selection", "clipboard"], input=text, text=True,
                       check=True)

    def click_field(self):
        self.click_at(self._control(kind="text")["rect"])

    def tick(self, name, ticked):
        if self.ticked(name) != ticked:
            self.press(name)
        wait_for("%s %s" % (name, "ticked" if ticked else "unticked"),
                 lambda: self.ticked(name) == ticked)

    def choose(self, menu, item):
        """By the keyboard, as the menu bar is laid out: Alt+F opens the first
        menu with its first item highlighted, Right the next menu, Down the
        next item."""
        menus = [name for name, _ in self.menu_bar]
        items = dict(self.menu_bar)[menu]
        self.key("alt+f")
        wait_for("a menu open", lambda: self._windows_of_class(MENU_CLASS))
        x_keys(*(["Right"] * menus.index(menu) + ["Down"] * items.index(item)
                         + ["Return"]))

    # -- message boxes ---------------------------------------------------------

    def _box(self):
        boxes = wait_for("a message box", lambda: self._windows_of_class(BOX_CLASS))
        assert len(boxes) == 1, "more than one box: %r" % boxes
        return boxes[0]

    def message_box(self):
        box = self._box()
        texts = [c["text"] for c in box["controls"] if c["class"] == "Static" and c["text"]]
        buttons = [c["text"] for c in box["controls"] if c["class"] == "Button"]
        return MessageBox(box["title"], texts[0] if texts else None, buttons=buttons,
                          kind=self._kind_of(box))

    def _kind_of(self, box):
        """A box's kind is its icon, which nothing outside the program names:
        it is told as the eye tells it, by the icon on the screen (once it is
        drawn). With no window manager to keep it in view, a box wider than
        the window it is centred on, which opens at the screen's corner,
        stands partly off the screen: it is moved into view first, as its
        user would drag it."""
        def icons(box):
            return [c for c in box["controls"]
                    if c["class"] == "Static" and c["style"] & SS_TYPEMASK == SS_ICON]

        def in_view():
            box = self._box()
            return min(box["rect"][:2]) >= 0 and box

        if not icons(box):
            return "without an icon"
        left, top = box["rect"][:2]
        if left < 0 or top < 0:
            subprocess.run([WINE64, READER, "--move", str(box["hwnd"]), str(max(left, 0)),
                            str(max(top, 0))], env=ENV, check=True, timeout=30)
            box = wait_for("the box in view", in_view)
        icon_left, icon_top = icons(box)[0]["rect"][:2]
        from Xlib import display
        screen = display.Display()
        try:
            return wait_for("the box's icon drawn",
                            lambda: kind_shown(screen, icon_left, icon_top))
        except TimedOut:
            return "with an icon of no kind"
        finally:
            screen.close()

    @staticmethod
    def box_names(box):
        """A message box's button is Windows' own, not the program's or the
        toolkit's, and its name is its caption: nothing more to hear."""
        return []

    def dismiss(self, box):
        xdotool("mousemove", *centre(self._box()["rect"]))
        x_keys("Return")
        self._box_closed()

    def _box_closed(self):
        """A closing box is hidden first, and only then is its owner enabled
        and made active again: until then a key meant for the window is
        lost, as a user's would be."""
        wait_for("the box to close", lambda: not self._windows_of_class(BOX_CLASS))
        wait_for("the window active again",
                 lambda: self.refresh()["active"] == self.frame["hwnd"])

    # -- ending -----------------------------------------------------------------

    def press_close_box(self):
        """The close box in the window's title bar, which Wine draws itself
        where there is no window manager."""
        left, top, right, bottom = self.refresh()["title_bar"]
        self.click_at([right - (bottom - top), top, right, bottom])

    def request_close(self):
        """What the system sends when the window is to close (WM_CLOSE), as
        the close box or the task bar's "Close window" do."""
        subprocess.run([WINE64, READER, "--close", str(self.frame["hwnd"])], env=ENV,
                       check=True, timeout=30)

    def terminate(self):
        raise Unobservable("Windows has no signal to ask a program to end")

    def wait_exit(self, timeout=30):
        return wait_exit(self.process, "tollaby.exe", timeout)

    def errors(self):
        """What the program and Wine said, the end of it."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-20000:]

    def what_is_there(self):
        """Every window of the program as the reader reads it, a control a
        line: its kind and text, and what oleacc tells a screen reader of it
        (its role, name and states)."""
        def heard(node):
            if not node:
                return "no accessible object"
            states = [name for name, bit in STATE_NAMES.items() if node["state"] & bit]
            return "heard as %s %r [%s]" % (ROLES.get(node["role"], "role %d" % node["role"]),
                                            node["name"], ", ".join(states))
        lines = []
        for window in self._windows(accessible=True):
            lines.append("window %s %r at %r, %s" % (window["class"], window["title"],
                                                     window["rect"], heard(window["accessible"])))
            for c in window["controls"]:
                lines.append("  %s %r%s, %s" % (kind_of(c), c["text"],
                                                " (focused)" if c["hwnd"] == window["focus"] else "",
                                                heard(c.get("accessible"))))
        return "\n".join(lines) or "no window of the program's"

    def close(self):
        stop(self.process)
        for action in self.actions:
            stop(action)
        self.log.close()
        if self.dpi:
            set_dpi(None)
