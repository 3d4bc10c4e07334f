"""The seam of the end-to-end tests (see e2e_tests.py): what every backend
shares. A backend is a module (linux_desktop, windows_desktop) that offers
PLATFORM, SLOW_STARTS, start(), run_without_display(),
kill_display_server(), and a program object with the methods the table
uses. What a platform cannot show
from outside, or does not have, raises Unobservable, which skips the test
with the reason, declared once in the backend."""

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


def wait_for(what, probe, timeout=TIMEOUT, interval=0.05):
    """Polls probe() until it returns something true, and returns that. A
    time-out carries the probe's last exception, if it raised one."""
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
            raise TimedOut("timed out waiting for " + what) from error
        time.sleep(interval)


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


def xdotool(*args):
    return subprocess.run(("xdotool",) + tuple(str(a) for a in args),
                          check=True, capture_output=True, text=True).stdout.strip()


# The modifiers a chord names ("ctrl+shift+Tab"), as a keyboard's left-hand keys.
MODIFIER_KEYS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}


def x_keycode(screen, name):
    """The keycode of the key that gives this keysym with no modifier held."""
    from Xlib import XK
    keysym = XK.string_to_keysym(name)
    for keycode, index in screen.keysym_to_keycodes(keysym) if keysym else ():
        if index == 0:
            return keycode
    raise ValueError("no key of the keyboard map gives %r by itself" % name)


def x_keys(*chords, hold=0.012):
    """Presses each chord ("F1", "alt+F4", "ctrl+shift+Tab") on the X display
    as a keyboard does: its key by its keycode, with only the modifiers it
    names held down around it (XTEST). xdotool's "key" takes the first
    place in the whole map that gives the key's symbol, with the modifiers
    that place asks for: with xkb-data 2.48 F1 arrived as Alt+F1."""
    from Xlib import X, display as xdisplay
    from Xlib.ext import xtest
    screen = xdisplay.Display()
    try:
        for chord in chords:
            *modifiers, name = chord.split("+")
            keycodes = [x_keycode(screen, MODIFIER_KEYS[m.lower()]) for m in modifiers]
            keycodes.append(x_keycode(screen, name))
            for kind, order in ((X.KeyPress, keycodes), (X.KeyRelease, keycodes[::-1])):
                for keycode in order:
                    xtest.fake_input(screen, kind, keycode)
                    screen.sync()
                    time.sleep(hold)
    finally:
        screen.close()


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
        raise TimedOut(what + " did not end")


def screen_colours(display, left, top, width, height, margin=0):
    """The colours an X display shows over that rectangle and MARGIN pixels
    round it: a function (x, y) -> (r, g, b), from the top left corner of
    the whole."""
    from Xlib import X
    left, top, width, height = left - margin, top - margin, width + 2 * margin, height + 2 * margin
    data = display.screen().root.get_image(left, top, width, height, X.ZPixmap,
                                           0xffffffff).data

    def colour(x, y):
        i = (y * width + x) * 4  # 24 bits in 32, blue first
        return data[i + 2], data[i + 1], data[i]
    return colour


def differ(one, other, by):
    return max(abs(a - b) for a, b in zip(one, other)) > by


def outline_share(colour, width, height, margin):
    """The share of the pixels round a control's edge that differ from the
    window beside it: what makes a sighted user see a button, not a label.
    COLOUR covers the control (WIDTH x HEIGHT) and MARGIN pixels round it."""
    window = colour(1, height // 2 + margin)
    last_x, last_y = width + margin - 1, height + margin - 1
    edge = ([(x, margin) for x in range(margin, last_x + 1)]
            + [(x, last_y) for x in range(margin, last_x + 1)]
            + [(margin, y) for y in range(margin, last_y + 1)]
            + [(last_x, y) for y in range(margin, last_y + 1)])
    return sum(1 for x, y in edge if differ(colour(x, y), window, 16)) / len(edge)


def room_beside_the_label(colour, width, height, inset=4):
    """(left, right): the pixels between a control's sides and what is
    written on it, read over the control (WIDTH x HEIGHT) INSET pixels in
    from its edges, past its frame and where its focus is drawn. The
    writing is what stands out from the control's face, its commonest
    colour there."""
    inner = [(x, y) for y in range(inset, height - inset) for x in range(inset, width - inset)]
    counts = {}
    for x, y in inner:
        counts[colour(x, y)] = counts.get(colour(x, y), 0) + 1
    face = max(counts, key=counts.get)
    ink = [x for x, y in inner if differ(colour(x, y), face, 96)]
    if not ink:
        return None
    return min(ink), width - 1 - max(ink)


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


class Program:
    """What a running program does the same way on every backend, through
    the few things each backend does its own way."""

    def press_greet(self):
        self.press("Klikni si")
        box = self.message_box()
        self.dismiss(box)
        return box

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
