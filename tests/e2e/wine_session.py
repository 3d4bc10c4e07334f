"""Wine as the Windows backend uses it (see windows_program): the programs'
Wine session, the screen's DPI, and the reader (winreader.exe) that reads
what the programs show from outside, the way Windows assistive technology
reads other programs' windows, under the same Wine.

WINREADER names the reader. WINE names the loader that runs the program
(wine64 by default; tests/harness/wine32 for the 32-bit one); the reader and
the rest run under WINE64, in the same Wine session."""

import atexit
import functools
import json
import os
import select
import subprocess
import tempfile
import time

from seam import GaveUp, stop
from x_screen import screen_colours

READER = os.environ.get("WINREADER")
WINE64 = os.environ.get("WINE64", "/usr/lib/wine/wine64")
WINE = os.environ.get("WINE", WINE64)
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver64")
# Wine turns the command line into UTF-16 through the locale's character set.
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")

# What Wine says of a program it runs: its errors, and each library as it
# loads, which shows how far a start that failed got. Of the reader, which
# is asked some hundreds of times a test: its errors alone.
READER_WINEDEBUG = "err+all,fixme-all"
PROGRAM_WINEDEBUG = READER_WINEDEBUG + ",+loaddll"

# How far, on average, a box's icon on the screen may be from the system's
# (the largest difference of a colour's parts): a box draws it over its own
# background, which shows through the icon's soft edges.
ICON_OFF_BY = 24


class Reader:
    """The reader, started once and asked for as long as it runs (a new one
    if the last has ended, as when the display went away)."""

    ANSWERED = b"\n.\n"

    def __init__(self):
        self.process = None
        self.said = None

    def ask(self, question):
        if self.process is None or self.process.poll() is not None:
            self.stop()
            self.said = tempfile.TemporaryFile()
            self.process = subprocess.Popen(
                [WINE64, READER, "--serve", "tollaby.exe"], stdin=subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=self.said,
                env=dict(ENV, WINEDEBUG=READER_WINEDEBUG))
        answer = b""
        deadline = time.monotonic() + 30
        try:
            self.process.stdin.write(question + b"\n")
            self.process.stdin.flush()
            while not answer.endswith(self.ANSWERED):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                    self.stop()
                    raise GaveUp("the reader did not answer in 30 s")
                chunk = os.read(self.process.stdout.fileno(), 1 << 16)
                if not chunk:
                    break
                answer += chunk
        except BrokenPipeError:
            pass
        if not answer.endswith(self.ANSWERED):
            # Ended: a start of a Windows program that failed, which no
            # waiting for a window may hide.
            status = self.process.wait()
            self.said.seek(0)
            raise GaveUp("the reader ended with %d; Wine said:\n%s"
                         % (status, self.said.read().decode(errors="replace")[-20000:]))
        return json.loads(answer[:-len(self.ANSWERED)])

    def stop(self):
        """Ends the reader as its input ends, or for good if it will not."""
        if self.process is not None:
            try:
                self.process.stdin.close()
                self.process.wait(5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                stop(self.process)
            self.process.stdout.close()
            self.said.close()
            self.process = None


READER_SERVER = Reader()
atexit.register(READER_SERVER.stop)


# How long a window may leave the reader unanswered: a program still starting
# on a busy machine answers within seconds; one that has not within this is
# stuck.
ANSWER_TIMEOUT = 60
NOT_ANSWERED = "not answered"


def answered(window):
    """Whether the window and each of its controls answered the reader: a
    program that has not looked at its messages for five seconds, as one
    still building its window on a busy machine, is taken for hung, and is
    not asked (winreader's Ask)."""
    return window["title"] is not None and all(
        c["text"] is not None and c["checked"] != NOT_ANSWERED for c in window["controls"])


def inspect(accessible=False):
    """The visible top-level windows of every running tollaby.exe; with what
    a screen reader is told through oleacc, if asked. Read again while a
    window has not answered: its texts are not known yet, not empty."""
    deadline = time.monotonic() + ANSWER_TIMEOUT
    while True:
        windows = READER_SERVER.ask(b"accessible" if accessible else b"windows")
        unanswered = [w for w in windows if not answered(w)]
        if not unanswered:
            return windows
        if time.monotonic() > deadline:
            raise GaveUp("these windows did not answer the reader for %d s: %r"
                         % (ANSWER_TIMEOUT, unanswered))
        time.sleep(0.05)


class Session:
    """One idle program that keeps a Wine session up while programs come and
    go, as Windows' shell does (see with-wine): a new session's, once the
    session with-wine started has been ended."""

    def __init__(self):
        self.process = None

    def start(self):
        self.process = subprocess.Popen([WINE64, "cmd", "/c", "echo ready& pause"],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, env=ENV)
        if b"ready" not in self.process.stdout.readline():
            raise GaveUp("a new Wine session did not start")

    def stop(self):
        if self.process is not None:
            self.process.stdin.close()
            stop(self.process)
            self.process.stdout.close()
            self.process = None


SESSION = Session()
atexit.register(SESSION.stop)


def sign_in_again():
    """Ends the Wine session and starts a new one, as a Windows user signs
    out and in for a new DPI to hold everywhere: Wine 10 gives the screen
    the DPI it had when the session started, and a program aware of each
    screen's DPI (this one) draws at that."""
    READER_SERVER.stop()
    SESSION.stop()
    for option in ("-k", "-w"):
        subprocess.run([WINESERVER, option], env=ENV, capture_output=True, timeout=60)
    SESSION.start()


def set_dpi(dpi):
    """The screen's DPI as Windows users set it (None: the default, 96),
    for the programs started from now on."""
    key = r"HKCU\Control Panel\Desktop"
    if dpi:
        command = ["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"]
    else:
        command = ["reg", "delete", key, "/v", "LogPixels", "/f"]
    subprocess.run([WINE64] + command, env=ENV, capture_output=True, timeout=60)
    # A Windows program reads the DPI as it starts, and sees other programs'
    # windows through it: the reader too, which a new session ends.
    sign_in_again()


@functools.lru_cache(maxsize=None)
def box_icons():
    """{kind: (width, height, [(x, y, (r, g, b))])}: the system's icon for
    each kind of box, by its opaque pixels."""
    said = subprocess.run([WINE64, READER, "--box-icons"], capture_output=True, text=True,
                          check=True, timeout=60, env=dict(ENV, WINEDEBUG=READER_WINEDEBUG))
    icons = {}
    for kind, (width, height, pixels) in json.loads(said.stdout).items():
        words = [int(pixels[i:i + 8], 16) for i in range(0, len(pixels), 8)]
        opaque = [(i % width, i // width, (w >> 16 & 255, w >> 8 & 255, w & 255))
                  for i, w in enumerate(words) if w >> 24 >= 0xF0]
        icons[kind] = (width, height, opaque)
    return icons


def kind_shown(screen, left, top):
    """The kind of box whose icon the X display SCREEN shows from there, or
    None while it shows none of them."""
    shown = {}  # the screen's colours there, once for each size of icon
    for kind, (width, height, opaque) in box_icons().items():
        if (width, height) not in shown:
            shown[width, height] = screen_colours(screen, left, top, width, height)
        colour = shown[width, height]
        off = sum(max(abs(a - b) for a, b in zip(colour(x, y), rgb)) for x, y, rgb in opaque)
        if opaque and off / len(opaque) < ICON_OFF_BY:
            return kind
    return None
