"""The seam of the end-to-end tests (see e2e_tests.py): everything the
table may ask of a platform and of a running program, declared once.

A platform (linux_program.LinuxPlatform, windows_program.WindowsPlatform)
is chosen once, by platform(): it names itself, says what its desktop does
and what it cannot read, and starts the program. The program it starts is a
Program: each observation and action below says what it gives, and one a
backend does not supply says, when a case asks for it, that this platform
cannot show it here (Unobservable, which skips the case with the reason).
A case that needs a new observation adds it here and to one backend per
platform that can show it."""

import contextlib
import glob
import os
import signal
import subprocess
import sys
import time
import unittest

TIMEOUT = 15.0


class TimedOut(AssertionError):
    pass


class Unobservable(unittest.SkipTest):
    """What this platform cannot show from outside, or does not have."""


class GaveUp(AssertionError):
    """A probe's answer that no waiting will change."""


def wait_for(what, probe, timeout=TIMEOUT, interval=0.05, seen=None):
    """Polls probe() until it returns something true, and returns that. A
    time-out carries the probe's last exception, if it raised one, and what
    seen() says was there instead."""
    deadline = time.monotonic() + timeout
    while True:
        error = None
        try:
            result = probe()
        except GaveUp:
            raise
        except Exception as raised:  # the tree changes under us while windows come and go
            result, error = None, raised
        if result:
            return result
        if time.monotonic() > deadline:
            there = ""
            if seen is not None:
                try:
                    there = "; there was: %s" % seen()
                except Exception as raised:
                    there = "; what was there could not be read (%s)" % raised
            raise TimedOut("timed out waiting for %s%s" % (what, there)) from error
        time.sleep(interval)


def locale_listed(name, listed):
    """Whether a C library that lists these locales can take this one: C and
    POSIX always, the others as it writes their names (cs_CZ.utf8 for
    cs_CZ.UTF-8)."""
    if name.startswith("C") or name == "POSIX":
        return True
    wanted = name.lower().replace("-", "")
    return any(wanted == known.lower().replace("-", "") for known in listed)


def shipped_icons(name):
    """The icon the program ships under that name (TOLLABY_ICONS holds one
    PNG of it for each size, NAME-SIZE.png): {(width, height): its pixels as
    RGBA}."""
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf
    icons = {}
    for path in glob.glob(os.path.join(os.environ["TOLLABY_ICONS"], name + "-*.png")):
        image = GdkPixbuf.Pixbuf.new_from_file(path).add_alpha(False, 0, 0, 0)
        width, height, stride = image.get_width(), image.get_height(), image.get_rowstride()
        data = image.get_pixels()
        icons[(width, height)] = b"".join(data[row * stride:row * stride + width * 4]
                                          for row in range(height))
    return icons


@contextlib.contextmanager
def busy_machine(seconds=120):
    """Every core busy, and one process more, as on a machine where a login
    starts a dozen programs: processes that spin until the block ends, and
    end by themselves after the given time whatever happens to the test."""
    spin = "import time\nend = time.monotonic() + %d\nwhile time.monotonic() < end: pass" % seconds
    spinners = [subprocess.Popen([sys.executable, "-c", spin])
                for _ in range((os.cpu_count() or 1) + 1)]
    try:
        yield
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()


def stop(process):
    """Ends a process politely, and for good if it will not listen."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def wait_exit(process, what, timeout):
    """The exit status of a process that is to end within the timeout."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        raise TimedOut(what + " did not end within %g s" % timeout) from None


class MessageBox:
    """A message box as read from outside: its caption and message, its
    buttons' names, its kind as a screen reader hears it or its icon shows
    it ("information", "warning", "error", "question", "authentication", or
    None where nothing says it), whether it is kept above other windows,
    and on backends that need it to address the box, its window."""

    def __init__(self, caption, message, window=None, buttons=(), kind=None, above=None):
        self.caption = caption
        self.message = message
        self.window = window
        self.buttons = list(buttons)
        self.kind = kind
        # Whether it is kept above every other window (None: not read here).
        self.above = above

    def __repr__(self):
        return "MessageBox(%r, %r, buttons=%r, kind=%r)" % (self.caption, self.message,
                                                            self.buttons, self.kind)


class Platform:
    """What differs by platform, chosen once (platform()): its name, what its
    desktop does, what it cannot read, and how the program starts there."""

    # The platform's name as the toolkit's build information gives it.
    name = None
    # Why every start here is slower than a loaded machine makes a native
    # one (the busy-machine case is then the quiet one), or None.
    slow_starts = None
    # Why the desktop keeps some of what a window offers to itself, or None.
    unread_abilities = None
    # Whether the desktop lays out the title bar's buttons as it likes,
    # whatever the window's style asks for.
    title_bar_by_the_desktop = False
    # Whether the toolkit gives the desktop the window's smallest size
    # without the frame the desktop draws round it.
    smallest_size_without_the_frame = False

    def cannot(self, what):
        """The reason given where this platform cannot show WHAT."""
        return "%s cannot show %s here" % (self.name, what)

    def start(self, args=(), env=None, dpi=None, menu_bar=(), activate=True):
        """The program started as a user starts it, its window active unless
        asked for the moment it appears (activate=False); on a screen of this
        DPI; its menu bar laid out as MENU_BAR, [(menu, [item])], where the
        backend cannot read it."""
        raise NotImplementedError

    def run_without_display(self):
        """The program started with no display at all: (status, standard
        error)."""
        raise Unobservable(self.cannot("a program without a display"))

    def kill_display_server(self):
        """The display server the program runs on killed under it."""
        raise Unobservable(self.cannot("a display server going away"))

    def has_locale(self, name):
        """Whether the system running the program can take this locale."""
        raise NotImplementedError

    def screenshot(self, path):
        """The display as it shows now, as a PNG at PATH."""
        raise Unobservable(self.cannot("its screen"))


_chosen = None


def platform():
    """The platform this run tests, chosen once from the environment the
    harness gives (TOLLABY_EXE: the Windows program under Wine; otherwise
    the Linux program on the display the harness started)."""
    global _chosen
    if _chosen is None:
        if os.environ.get("TOLLABY_EXE"):
            import windows_program
            _chosen = windows_program.WindowsPlatform()
        else:
            import linux_program
            _chosen = linux_program.LinuxPlatform()
    return _chosen


class Program:
    """One running Tollaby, as the table sees it. Every observation and
    action the table may ask for is here, each with what it gives; a backend
    supplies what its platform can show, and the rest says it cannot."""

    # The keys that press the focused button.
    BUTTON_KEYS = ("space",)

    def __init__(self, platform):
        self.platform = platform

    def _cannot(self, what):
        raise Unobservable(self.platform.cannot(what))

    # -- what is on screen ------------------------------------------------

    def windows(self):
        """The program's top-level windows on screen."""
        self._cannot("the program's windows")

    def title(self):
        """The main window's title."""
        self._cannot("the window's title")

    def bits(self):
        """32 or 64: the program as the system runs it."""
        self._cannot("the program's word size")

    def controls(self):
        """[(kind, text)] of the window's controls as they stand on screen,
        in order; the field by its text."""
        self._cannot("the window's controls")

    def field_text(self):
        """What the name field holds."""
        self._cannot("the field's text")

    def ticked(self, name):
        """Whether the check box named so is ticked."""
        self._cannot("a check box's tick")

    def open_menus(self):
        """The menus open on screen (something items_of reads)."""
        self._cannot("the open menus")

    def items_of(self, menu):
        """The names of an open menu's items."""
        self._cannot("a menu's items")

    def menu_titles(self):
        """The menu bar's menus, by their titles as shown."""
        self._cannot("the menu bar")

    def menu_bar_read(self):
        """[(menu, [(item, shortcut)])], as a screen reader reads the menu
        bar; shortcuts written as "<Alt>F4"."""
        self._cannot("the menu bar as a screen reader reads it")

    def abilities(self):
        """{ability: bool} of what the window lets its user do, as the
        desktop reads it from the window (the keys of the table's
        ABILITIES that can be read here)."""
        self._cannot("what the window offers")

    def drawing(self):
        """{"size grip": bool, "selection shown without the focus": bool},
        from what the system draws the window by."""
        self._cannot("how the window is drawn")

    def button_outlines(self):
        """{button: the share of the pixels round its edge that differ from
        the window beside it}."""
        self._cannot("the screen's pixels")

    def button_label_rooms(self):
        """{button: (left, right)}: the pixels beside its label, or None
        where no label is drawn."""
        self._cannot("the screen's pixels")

    def where_the_name_starts(self):
        """(pixels from the field's left edge to its first letter, the
        field's width)."""
        self._cannot("where a letter stands in the field")

    def text_height(self):
        """The height of a control's text in the screen's message font."""
        self._cannot("the message font")

    def clipped_texts(self):
        """The texts whose control is smaller than the text drawn."""
        self._cannot("the room a text takes")

    def app_id(self):
        """The name the desktop matches the window with an entry by."""
        self._cannot("the window's application id")

    def entry_found(self):
        """The desktop entry the shell found for the window."""
        self._cannot("the entry a shell found for the window")

    def icons(self):
        """{(width, height): RGBA} of the icon the window carries itself."""
        self._cannot("the window's own icon")

    def maximize_and_restore(self):
        """(size before, maximised, restored) as the desktop maximises and
        restores the window."""
        self._cannot("a window maximised")

    def shrink(self):
        """The window's size once shrunk from the keyboard as far as it goes."""
        self._cannot("a window resized")

    # -- what a screen reader hears ----------------------------------------

    def announced_names(self):
        """The controls' names as a screen reader announces them."""
        self._cannot("what a screen reader announces")

    def announced_roles(self):
        """The controls' roles as a screen reader announces them, in the
        table's words ("push button")."""
        self._cannot("the roles a screen reader announces")

    def announced_ticked(self, name):
        """Whether a screen reader hears the check box named so ticked."""
        self._cannot("the tick a screen reader hears")

    def focused(self):
        """(role, name) of the control with the keyboard focus, as a screen
        reader announces it; None where none has it."""
        self._cannot("the keyboard focus")

    def message_box(self):
        """The one message box, once it is on screen (a MessageBox)."""
        self._cannot("a message box")

    def box_names(self, box):
        """The names a screen reader announces for the box and its buttons."""
        self._cannot("a box as a screen reader hears it")

    def read_as_a_new_reader(self, box_on_screen):
        """What a screen reader started once the box is on screen (or gone)
        reads: {"box": its texts or None, "controls": the names of the main
        window's controls}."""
        self._cannot("a screen reader started later")

    # -- input ---------------------------------------------------------------

    def key(self, *keys, window=None):
        """Presses keys ("alt+F4") on the keyboard, to the main window or
        WINDOW."""
        self._cannot("keys pressed")

    def can_type(self, text):
        """Whether this platform's keyboard can type the text."""
        return False

    def type_name(self, name):
        """Types the name into the field, over what it holds."""
        self._cannot("typing")

    def set_name(self, name):
        """Sets the field's text as assistive technology does."""
        self._cannot("a text set by assistive technology")

    def copy(self, text):
        """Puts the text on the clipboard."""
        self._cannot("the clipboard")

    def click_field(self):
        """Clicks into the field."""
        self._cannot("a click into the field")

    def tick(self, name, ticked):
        """Ticks or unticks the check box named so, as its user does."""
        self._cannot("a check box ticked")

    def press(self, name):
        """Presses the button (or the check box) named so, as its user does."""
        self._cannot("a button pressed")

    def act(self, name):
        """Presses a control or a menu item named so through its accessible
        action, as a screen reader, voice control or switch access does."""
        self._cannot("an accessible action")

    def choose(self, menu, item):
        """Chooses the menu's item as its user does."""
        self._cannot("a menu item chosen")

    def dismiss(self, box):
        """Answers the box as the keyboard does, and waits for it to go."""
        self._cannot("a box answered")

    def box_window(self):
        """The one window beside the main one: a box."""
        self._cannot("a box's window")

    def press_close_box(self):
        """Presses the close box in the window's title bar."""
        self._cannot("the close box")

    def request_close(self):
        """Asks the window to close, as the desktop does."""
        self._cannot("a close request")

    def terminate(self):
        """Asks the program to end, as a logout does (SIGTERM)."""
        self._cannot("a program asked to end")

    def paste_name(self, text, refusable=False):
        """Pastes over the field's text: what the field holds then. A paste
        that changes nothing fails, unless the field may refuse the text
        whole (then it holds the old text)."""
        before = self.field_text()
        self.copy(text)
        self.click_field()
        self.key("ctrl+a", "ctrl+v")
        try:
            wait_for("the field to change", lambda: self.field_text() != before, timeout=5)
        except TimedOut:
            if not refusable:
                raise
        return self.field_text()

    # -- ending ------------------------------------------------------------------

    def wait_exit(self, timeout=TIMEOUT):
        """The program's exit status, once it has ended (within TIMEOUT)."""
        raise NotImplementedError

    def errors(self):
        """What the program said while it ran."""
        return ""

    def what_is_there(self):
        """What the program shows, as it is read here: for a failed case."""
        return "(not read here)"

    def close(self):
        """Ends the program, however it stands."""
        raise NotImplementedError
