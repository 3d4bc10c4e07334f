"""End-to-end tests of the Windows program: the real 64-bit tollaby.exe under
wine64 on a virtual X server, driven only by real X input (xdotool), and read
back from outside the way Windows assistive technology reads other programs'
windows (winreader.exe, under the same Wine).

Run as with-xvfb with-wine python3 windows_e2e.py [Group]; TOLLABY_EXE and
WINREADER name the two programs."""

import json
import os
import re
import subprocess
import unittest

from desktop import ClosingRoads, stop, wait_exit, wait_for, xdotool

PROGRAM = os.environ.get("TOLLABY_EXE")
READER = os.environ.get("WINREADER")
WINE = os.environ.get("WINE64", "/usr/lib/wine/wine64")
# Wine turns the command line into UTF-16 through the locale's character set.
ENV = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")

MR = "Vážený pan "
MRS = "Vážená paní "
WARNING = ("Upozornění", "Nezadal jsi žádné jméno")
BUILD_INFO = re.compile(r"^wxWidgets \d+\.\d+(\.\d+)*-Windows-Unicode build$")

FRAME_CLASS = re.compile(r"^wxWindow")
BOX_CLASS = "#32770"   # the system's dialog class: the message boxes
MENU_CLASS = "#32768"  # an open menu


def inspect():
    """The visible top-level windows of every running tollaby.exe."""
    run = subprocess.run([WINE, READER, "tollaby.exe"], env=ENV,
                         capture_output=True, text=True, timeout=30, check=True)
    return json.loads(run.stdout)


def windows_of_class(name):
    return [w for w in inspect() if w["class"] == name]


def set_dpi(dpi):
    """The screen's DPI as Windows users set it (None: the default, 96),
    for the programs started from now on."""
    key = r"HKCU\Control Panel\Desktop"
    if dpi:
        command = ["reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f"]
    else:
        command = ["reg", "delete", key, "/v", "LogPixels", "/f"]
    subprocess.run([WINE] + command, env=ENV, capture_output=True, timeout=60)


def centre(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


class WinTollaby:
    """One running tollaby.exe and what it shows."""

    def __init__(self, args=(), program=PROGRAM, cwd=None, activate=True):
        # Wine's own chatter is of no interest, and an unread pipe could fill.
        self.process = subprocess.Popen([WINE, program] + list(args), env=ENV, cwd=cwd,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.frame = wait_for("the main window", self._frame, timeout=60)
        if activate:
            self.activate()

    def activate(self):
        """There is no window manager to give the new window the keyboard:
        the user clicks its title bar."""
        left, top, right, bottom = self.frame["title_bar"]
        self.click_at([left, top, (left + right) // 2, bottom])
        wait_for("the window active", lambda: self.refresh()["active"] == self.frame["hwnd"])

    def _frame(self):
        frames = [w for w in inspect() if FRAME_CLASS.match(w["class"])]
        return frames[0] if len(frames) == 1 and frames[0]["controls"] else None

    def refresh(self):
        self.frame = wait_for("the main window", self._frame)
        return self.frame

    def control(self, text=None, cls=None):
        for c in self.refresh()["controls"]:
            if (text is None or c["text"] == text) and (cls is None or c["class"] == cls):
                return c
        raise AssertionError("no control %r of class %r in %r" % (text, cls, self.frame))

    @property
    def field(self):
        return self.control(cls="Edit")

    def focused(self):
        """The text of the control with the keyboard focus."""
        frame = self.refresh()
        return next((c["text"] for c in frame["controls"] if c["hwnd"] == frame["focus"]),
                    None)

    # -- input ---------------------------------------------------------------

    def point_at_frame(self):
        """Keys go to the window under the pointer: there is no window manager."""
        rect = self.frame["rect"]
        xdotool("mousemove", rect[0] + 10, (rect[1] + rect[3]) // 2)

    def click(self, control):
        self.click_at(control["rect"])

    def click_at(self, rect):
        xdotool("mousemove", *centre(rect))
        xdotool("click", 1)

    def key(self, *keys):
        self.point_at_frame()
        xdotool("key", "--clearmodifiers", *keys)

    def type_name(self, name):
        self.click(self.field)
        xdotool("key", "ctrl+a", "BackSpace")
        if name:
            xdotool("type", "--delay", 30, name)
        wait_for("the name %r in the field" % name, lambda: self.field["text"] == name,
                 timeout=10)

    def set_name(self, name):
        subprocess.run([WINE, READER, "--set-text", str(self.field["hwnd"]), name],
                       env=ENV, check=True, timeout=30)
        wait_for("the name in the field", lambda: self.field["text"] == name)

    def set_woman(self, ticked):
        box = self.control("Žena")
        if box["checked"] != ticked:
            self.click(box)
        wait_for("Žena %s" % ("ticked" if ticked else "unticked"),
                 lambda: self.control("Žena")["checked"] == ticked)

    def open_menu(self):
        """Alt+F: the first menu opens, its first item highlighted."""
        self.key("alt+f")
        wait_for("a menu open", lambda: windows_of_class(MENU_CLASS))

    # -- message boxes ---------------------------------------------------------

    def box(self):
        """The one message box's window."""
        boxes = wait_for("a message box", lambda: windows_of_class(BOX_CLASS))
        assert len(boxes) == 1, "more than one box: %r" % boxes
        return boxes[0]

    def message_box(self):
        """The one message box: (caption, message)."""
        box = self.box()
        texts = [c["text"] for c in box["controls"]
                 if c["class"] == "Static" and c["text"]]
        return box["title"], texts[0] if texts else None

    def dismiss(self):
        xdotool("mousemove", *centre(self.box()["rect"]))
        xdotool("key", "Return")
        wait_for("the box to close", lambda: not windows_of_class(BOX_CLASS))

    def press_greet(self):
        self.click(self.control("Klikni si"))
        box = self.message_box()
        self.dismiss()
        return box

    # -- ending -----------------------------------------------------------------

    def press_close_box(self):
        """The close box in the window's title bar, which Wine draws itself
        where there is no window manager."""
        left, top, right, bottom = self.refresh()["title_bar"]
        self.click_at([right - (bottom - top), top, right, bottom])

    def request_close(self):
        """What the system sends when the window is to close (WM_CLOSE), as
        the close box or the task bar's "Close window" do."""
        subprocess.run([WINE, READER, "--close", str(self.frame["hwnd"])], env=ENV,
                       check=True, timeout=30)

    def wait_exit(self, timeout=30):
        return wait_exit(self.process, "tollaby.exe", timeout)

    def close(self):
        stop(self.process)


class ProgramTest(unittest.TestCase):
    def start(self, *args, activate=True):
        program = WinTollaby(args, activate=activate)
        self.addCleanup(program.close)
        return program

    def appeared(self):
        return self.start(activate=False)

    def assertEndsCleanly(self, program):
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(inspect(), [], "a window stayed behind")


class Window(ProgramTest):
    def test_one_window_with_every_text(self):
        tollaby = self.start()
        windows = inspect()
        self.assertEqual(len(windows), 1, windows)
        self.assertEqual(tollaby.frame["title"], "")
        texts = [(c["class"], c["text"]) for c in tollaby.frame["controls"]
                 if c["class"] in ("Static", "Edit", "Button")]
        self.assertEqual(texts, [("Static", "Zadej své jméno:"), ("Edit", ""),
                                 ("Button", "Žena"), ("Button", "Klikni si"),
                                 ("Button", "Pryč")])
        self.assertIs(tollaby.control("Žena")["checked"], False)

    def test_every_text_whole_on_high_dpi_screens(self):
        """At 150 % and 200 % every control is large enough for its text
        in the screen's message font, the one the controls are drawn in.
        (Wine treats every program as aware of the screen's DPI, so this
        shows how the DPI-aware program looks on Windows.)"""
        for dpi in (144, 192):
            with self.subTest(dpi=dpi):
                set_dpi(dpi)
                self.addCleanup(set_dpi, None)
                tollaby = self.start()
                controls = [c for c in tollaby.frame["controls"]
                            if c["class"] in ("Static", "Edit", "Button")]
                self.assertEqual(len(controls), 5, controls)
                # On a 96-DPI screen the text is some 13 pixels high.
                self.assertGreaterEqual(controls[0]["text_size"][1], 12 * dpi // 96 - 2)
                for c in controls:
                    left, top, right, bottom = c["rect"]
                    width, height = c["text_size"]
                    self.assertLessEqual(width, right - left, "%r clipped" % c["text"])
                    self.assertLessEqual(height, bottom - top, "%r clipped" % c["text"])
                tollaby.key("alt+F4")
                self.assertEndsCleanly(tollaby)

    def test_arguments_are_neither_used_nor_rejected(self):
        tollaby = self.start("--bogus", "-x")
        self.assertEqual(tollaby.field["text"], "")
        tollaby.key("alt+F4")
        self.assertEndsCleanly(tollaby)


class Greeting(ProgramTest):
    def test_greets_by_the_box_and_warns_without_a_name(self):
        tollaby = self.start()
        self.assertEqual(tollaby.press_greet(), WARNING)

        tollaby.type_name("Novak")
        for ticked, salutation in [(False, MR), (True, MRS), (False, MR)]:
            with self.subTest(woman=ticked):
                tollaby.set_woman(ticked)
                self.assertEqual(tollaby.press_greet(), ("Oslovení", salutation + "Novak"))
                self.assertEqual(tollaby.field["text"], "Novak")

        tollaby.set_woman(True)
        tollaby.type_name("")
        self.assertEqual(tollaby.press_greet(), WARNING)

    def test_names_are_shown_as_they_stand(self):
        tollaby = self.start()
        cases = [
            ("type", "  Jan Novak  "),
            ("type", "%s %n <b>x</b> &&A &B C:\\dir\\n \"q\""),
            ("set", "Žluťoučký kůň úpěl ďábelské ódy"),
            ("set", "😀 Novák 𝄞"),
            ("set", "Novák" * 2000),
        ]
        for how, name in cases:
            with self.subTest(name=name[:40]):
                (tollaby.type_name if how == "type" else tollaby.set_name)(name)
                self.assertEqual(tollaby.press_greet(), ("Oslovení", MR + name))


class About(ProgramTest):
    def test_f1_and_menu_show_the_build_information(self):
        tollaby = self.start()
        roads = {
            "F1": lambda: tollaby.key("F1"),
            # Alt+F opens the first menu, Right the next, "Nápověda", with
            # "O programu" highlighted.
            "menu": lambda: (tollaby.open_menu(), xdotool("key", "Right", "Return")),
        }
        for road, take in roads.items():
            with self.subTest(road=road):
                take()
                caption, message = tollaby.message_box()
                self.assertEqual(caption, "Welcome to...")
                self.assertRegex(message, BUILD_INFO)
                tollaby.dismiss()
                self.assertEqual(len(inspect()), 1)


class Closing(ClosingRoads, ProgramTest):
    ROADS = {
        "Pryč": lambda t: t.click(t.control("Pryč")),
        "Konec": lambda t: (t.open_menu(), xdotool("key", "Return")),
        "Alt+F4": lambda t: t.key("alt+F4"),
        "close box": lambda t: t.press_close_box(),
    }


class Keyboard(ProgramTest):
    """Everything without a pointer: Tab moves through the controls."""

    def test_tab_reaches_every_control_in_order(self):
        tollaby = self.start()
        tollaby.click(tollaby.field)
        wait_for("focus in the field", lambda: tollaby.focused() == "")
        order = ["Žena", "Klikni si", "Pryč", ""]
        for expected in order:
            tollaby.key("Tab")
            wait_for("focus on %r" % expected, lambda: tollaby.focused() == expected)
        for expected in reversed(order[:-1]):
            tollaby.key("shift+Tab")
            wait_for("focus back on %r" % expected, lambda: tollaby.focused() == expected)

    def test_space_ticks_and_presses(self):
        tollaby = self.start()
        tollaby.type_name("Novak")
        tollaby.key("Tab")
        wait_for("focus on Žena", lambda: tollaby.focused() == "Žena")
        tollaby.key("space")
        wait_for("Žena ticked", lambda: tollaby.control("Žena")["checked"])
        tollaby.key("Tab")
        wait_for("focus on Klikni si", lambda: tollaby.focused() == "Klikni si")
        for press in range(2):
            tollaby.key("space")
            self.assertEqual(tollaby.message_box(), ("Oslovení", MRS + "Novak"))
            tollaby.dismiss()

    def test_alt_f_opens_the_first_menu(self):
        tollaby = self.start()
        tollaby.open_menu()
        xdotool("key", "Escape")

if __name__ == "__main__":
    unittest.main(verbosity=2)
