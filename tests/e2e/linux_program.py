"""The Linux backend of the end-to-end tests (see seam.py): the real Tollaby
binary driven the way a person does, with real input, and what is on screen
read back through the accessibility tree (AT-SPI). Needs a display and a
session bus with the accessibility bus on it; TOLLABY names the program,
and TOLLABY_EMULATOR what runs it if it is built for another architecture
(qemu-aarch64). The display session is chosen by the environment the
harness gives: GNOME Shell (TOLLABY_GNOME_SHELL), sway (WAYLAND_DISPLAY)
or an X server (DISPLAY)."""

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

import glib_log
from atspi_tree import (accessibility_bus, controls_of, find, find_all, find_state,
                        heard_name, named_controls, role_of, showing, text_of, title_bar_of,
                        written_out)
from seam import (TIMEOUT, GaveUp, MessageBox, Platform, Program, TimedOut, Unobservable,
                  locale_listed, stop, wait_exit, wait_for)
from x_screen import outline_share, room_beside_the_label

PROGRAM = os.environ.get("TOLLABY", "tollaby")
# A program built for another architecture runs through its emulator
# (qemu-user), which makes every start slow.
EMULATOR = shlex.split(os.environ.get("TOLLABY_EMULATOR", ""))

# How long after the press that opens a menu GTK still takes a release for
# the end of that press (gtkmenushell.c's MENU_SHELL_TIMEOUT, half a second),
# and a little more.
MENU_GESTURE = 0.6

# The names GTK gives a message box of each kind, for a screen reader (in
# the box's language: GTK's catalogue, gtk30).
BOX_KINDS = {"information": "Information", "warning": "Warning", "question": "Question",
             "error": "Error"}


def session_class():
    """The display session the harness started, chosen by its environment."""
    if os.environ.get("TOLLABY_GNOME_SHELL"):
        from gnome_session import GnomeShell
        return GnomeShell
    if os.environ.get("WAYLAND_DISPLAY"):
        from sway_session import Sway
        return Sway
    from x11_session import X11
    return X11


class LinuxPlatform(Platform):
    name = "Linux"

    def __init__(self):
        self.session = session_class()
        self.slow_starts = ("translated by %s, every start is slower than under load: the"
                            " quiet case is this one here, and the native program runs it"
                            " under load" % EMULATOR[0] if EMULATOR else None)
        self.unread_abilities = self.session.unread_abilities
        # The toolkit the program runs on, as (3, 2, 2).
        toolkit = tuple(int(n) for n in
                        re.findall(r"\d+", os.environ.get("TOLLABY_TOOLKIT", ""))[:3])
        gnome = self.session.name == "GNOME Shell"
        # wxWidgets 3.0 leaves the title bar GTK draws (GNOME) to the
        # desktop's own layout of its buttons, GNOME's being Close alone, and
        # so does 3.2 from 3.2.9 on ("Show system default window buttons
        # under Wayland"); 3.2.8 and older lay out the ones the window's
        # style names (see docs/platform-notes.md).
        self.title_bar_by_the_desktop = gnome and (toolkit[:2] == (3, 0) or toolkit >= (3, 2, 9))
        # 3.0 also gives GTK the window's smallest size without the frame
        # GTK draws.
        self.smallest_size_without_the_frame = gnome and toolkit[:2] == (3, 0)

    def cannot(self, what):
        return "%s (%s) cannot show %s here" % (self.name, self.session.name, what)

    def start(self, args=(), env=None, dpi=None, menu_bar=(), activate=True):
        """Handed back as soon as its window appears (the desktop activates
        it); with activate=False the moment its window is mapped, to be
        closed at once. The AT-SPI tree shows the menu bar, so its layout
        need not be given."""
        if dpi:
            raise Unobservable("GTK takes its scale from the desktop, not from a DPI setting")
        # The program's own texts, whatever language the desktop running the
        # tests speaks, unless a case names a locale.
        if env is None:
            env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", LANGUAGE="")
        return Tollaby(self, args, env, at_once=not activate)

    def run_without_display(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run(EMULATOR + [PROGRAM], env=env, capture_output=True, text=True,
                             timeout=30)
        return run.returncode, run.stderr

    def kill_display_server(self):
        os.kill(int(os.environ["DISPLAY_SERVER_PID"]), signal.SIGKILL)

    def has_locale(self, name):
        """As the C library finds a locale: in the machine's archive, or in
        LOCPATH (where a test made one of its own)."""
        if locale_listed(name, []):
            return True
        tried = subprocess.run(["locale", "charmap"], env=dict(os.environ, LC_ALL=name),
                               capture_output=True, text=True)
        return tried.returncode == 0 and not tried.stderr

    def screenshot(self, path):
        display = self.session()
        try:
            display.screenshot(path)
        finally:
            display.close()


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

    def __init__(self, platform, args=(), env=None, program=PROGRAM, at_once=False):
        super().__init__(platform)
        self.display = platform.session()
        self.env = env or os.environ
        self.forgiven = []
        self.app = self.frame = None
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

    def _app(self):
        """The program on the accessibility bus (found late after a start at
        once)."""
        if self.app is None:
            self.app = wait_for("Tollaby on the accessibility bus", self._find_app)
            self.frame = wait_for("the main window", lambda: showing(find(self.app, "frame")))
        return self.app

    def toplevels(self):
        """The mapped top-level windows of this process."""
        return self.display.toplevels(self.process.pid)

    def control(self, role, name=None):
        self._app()
        return wait_for("a %s %r" % (role, name), lambda: find(self.frame, role, name),
                        seen=lambda: named_controls(self.frame))

    @property
    def field(self):
        return self.control("text")

    # -- what is on screen ------------------------------------------------------

    def windows(self):
        return self.toplevels()

    def title(self):
        return self.frame.name

    def bits(self):
        """From the kernel's view of the program (its ELF class)."""
        with open("/proc/%d/exe" % self.process.pid, "rb") as exe:
            return {1: 32, 2: 64}[exe.read(5)[4]]

    def _controls(self):
        return controls_of(self.frame)

    def controls(self):
        return [(role_of(c), text_of(c) if role_of(c) == "text" else c.name)
                for c in self._controls()]

    def field_text(self):
        return text_of(self.field)

    def ticked(self, name):
        return self.control("check box", name).getState().contains(pyatspi.STATE_CHECKED)

    def focused(self):
        node = find_state(self.frame, pyatspi.STATE_FOCUSED)
        return (role_of(node), heard_name(node)) if node else None

    def open_menus(self):
        """Each as the names of its items."""
        return [[i.name for i in find_all(menu, "menu item")]
                for menu in find_all(self.frame, "menu")
                if showing(find(menu, "menu item"))]

    def items_of(self, menu):
        return menu

    def announced_names(self):
        return [heard_name(c) for c in self._controls()]

    def announced_roles(self):
        return [role_of(c) for c in self._controls()]

    announced_ticked = ticked

    def menu_bar_read(self):
        return [(menu.name,
                 [(item.name, item.queryAction().getKeyBinding(0).split(";")[-1])
                  for item in find_all(menu, "menu item")])
                for menu in find_all(self.frame, "menu")]

    def menu_titles(self):
        return [menu.name for menu in find_all(self.frame, "menu")]

    def app_id(self):
        return self.window.app_id

    def entry_found(self):
        return self.display.entry_found(self.window)

    def icons(self):
        return self.display.icons(self.window)

    def _buttons(self):
        return [(c.name, c.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
                for c in self._controls() if role_of(c) == "push button"]

    def drawing(self):
        self._cannot("the styles Windows draws a window by, which GTK has not")

    def button_outlines(self):
        margin = 4
        return {name: outline_share(self.display.pixels(extents, margin),
                                    extents.width, extents.height, margin)
                for name, extents in self._buttons()}

    def button_label_rooms(self):
        return {name: room_beside_the_label(self.display.pixels(extents, 0),
                                           extents.width, extents.height)
                for name, extents in self._buttons()}

    def where_the_name_starts(self):
        field = self.field
        box = field.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        letter = field.queryText().getCharacterExtents(0, pyatspi.WINDOW_COORDS)
        return letter[0] - box.x, box.width

    def maximize_and_restore(self):
        return self.display.maximize_and_restore(self.window)

    def shrink(self):
        return self.display.shrink(self.window)

    def abilities(self):
        """What the display system is told the window offers; that it can be
        resized as a screen reader hears it too (they must agree); where GTK
        draws the title bar, the buttons a screen reader finds in it."""
        read = self.display.abilities(self.window)
        title_bar = title_bar_of(self.frame)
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
        self._app()
        self.click(wait_for("a control %r" % name,
                            lambda: find(self.frame, "push button", name)
                            or find(self.frame, "check box", name),
                            seen=lambda: named_controls(self.frame)))

    def act(self, name):
        """Another process sends the call and the test goes on at once, as a
        screen reader goes on reading: a program that answered only once the
        box it opens is closed must fail on what comes next, not hang the
        test."""
        self._app()
        node = wait_for("a control %r" % name,
                        lambda: next(filter(None, (find(self.frame, role, name) for role in
                                                   ("push button", "check box", "menu item"))),
                                     None),
                        seen=lambda: named_controls(self.frame))
        if role_of(node) == "menu item":
            for pattern in glib_log.GTK_MENU_ITEM_ACTION:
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
        field = self.field
        field.queryEditableText().setTextContents(name)
        wait_for("the name in the field", lambda: text_of(field) == name)

    def copy(self, text):
        self.display.copy(text)

    def click_field(self):
        self.click(self.field)

    def tick(self, name, ticked):
        box = self.control("check box", name)
        if box.getState().contains(pyatspi.STATE_CHECKED) != ticked:
            self.click(box)
        wait_for("%s %s" % (name, "ticked" if ticked else "unticked"),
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
                         lambda: showing(find(self.app, "menu item", item)),
                         seen=lambda: "menus %r" % self.open_menus())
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

    def _windows_there(self):
        return "windows %r" % self.toplevels()

    def message_box(self):
        """The caption is its window's title, the message the label that
        holds it. (GTK on Wayland draws the caption inside the box as a
        label too.)"""
        alert = wait_for("a message box", lambda: showing(find(self._app(), "alert")),
                         seen=self._windows_there)
        window = wait_for("the box's window",
                          lambda: [w for w in self.toplevels() if w.handle != self.window.handle],
                          seen=self._windows_there)
        assert len(window) == 1, "more than one box: %r" % window
        caption = window[0].title
        labels = wait_for("the box's message",
                          lambda: [label.name for label in find_all(alert, "label") if label.name])
        if len(labels) > 1 and caption in labels:
            labels.remove(caption)
        assert len(labels) == 1, "more than one message: %r" % labels
        buttons = [b.name for b in find_all(alert, "push button")]
        return MessageBox(caption, labels[0], window[0], buttons=buttons,
                          kind=box_kind(alert.name, caption, self.env),
                          above=self.display.above(window[0]))

    def box_names(self, box):
        alert = find(self.app, "alert")
        return [alert.name] + [button.name for button in find_all(alert, "push button")]

    def dismiss(self, box):
        self.key("Return", window=box.window)
        wait_for("the box to close",
                 lambda: not find(self.app, "alert") and len(self.toplevels()) == 1,
                 seen=self._windows_there)

    def box_window(self):
        boxes = wait_for("a box", lambda: [w for w in self.toplevels()
                                          if w.handle != self.window.handle],
                         seen=self._windows_there)
        assert len(boxes) == 1, "more than one box: %r" % boxes
        return boxes[0]

    def read_as_a_new_reader(self, box_on_screen):
        """In a process of its own (new_reader.py)."""
        wait_for("the box %s" % ("on screen" if box_on_screen else "gone"),
                 lambda: len(self.toplevels()) == (2 if box_on_screen else 1),
                 seen=self._windows_there)
        for pattern in glib_log.BRIDGE_CACHE:
            self.forgive(pattern, "the accessibility bridge's cache of a destroyed box")
        read = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__),
                                                                "new_reader.py"),
                               str(self.process.pid)],
                              capture_output=True, text=True, timeout=60)
        if read.returncode != 0:
            raise AssertionError("the new reader failed: " + read.stderr)
        return json.loads(read.stdout)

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

    def forgive(self, pattern, reason):
        """Lets the run say this one problem (a regular expression over the
        line), which the case names with the reason it is not the
        program's."""
        self.forgiven.append((re.compile(pattern), reason))

    def problems(self):
        """What the program said of a problem through GLib's log that no
        case forgives."""
        return glib_log.problems(self.errors(), self.forgiven)

    def what_is_there(self):
        lines = ["its windows: %r" % (self.toplevels(),)]
        app = self.app or self._find_app()
        lines.append(written_out(app) if app is not None
                     else "(not on the accessibility bus)")
        return "\n".join(lines)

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
