"""End-to-end tests: the built program started as a user starts it, driven
only by real input and read back through the accessibility tree, on X11 or
on Wayland (see desktop.py).

Run on a display and a session bus with the accessibility bus, as
with-xvfb with-accessibility (or with-sway with-accessibility) does; TOLLABY
names the program."""

import configparser
import os
import re
import signal
import subprocess
import sys
import time
import unittest

import pyatspi

from desktop import (ClosingRoads, Tollaby, find, find_all, relation_targets, showing, text_of,
                     wait_for)

PROGRAM = os.environ.get("TOLLABY", "tollaby")

MR = "Vážený pan "
MRS = "Vážená paní "
WARNING = ("Upozornění", "Nezadal jsi žádné jméno")
BUILD_INFO = re.compile(r"^wxWidgets \d+\.\d+(\.\d+)*-Linux-Unicode build$")


class ProgramTest(unittest.TestCase):
    def start(self, *args, env=None):
        program = Tollaby(PROGRAM, args, env)
        self.addCleanup(program.close)
        return program

    def assertBox(self, box, caption, message):
        self.assertEqual((box.caption, box.message), (caption, message))

    def assertEndsCleanly(self, program):
        self.assertEqual(program.wait_exit(), 0, program.process.stderr.read())


class Window(ProgramTest):
    def test_one_window_with_every_text_announced(self):
        tollaby = self.start()
        self.assertEqual(len(tollaby.toplevels()), 1)
        self.assertEqual([child.getRoleName() for child in tollaby.app], ["frame"])

        frame = tollaby.frame
        self.assertEqual(frame.name, "")
        self.assertEqual([b.name for b in find_all(frame, "push button")], ["Klikni si", "Pryč"])
        self.assertEqual(tollaby.control("check box").name, "Žena")
        self.assertFalse(tollaby.control("check box").getState().contains(pyatspi.STATE_CHECKED))
        self.assertEqual(text_of(tollaby.field), "")

        # The field has no name of its own: a screen reader reads the prompt
        # through the "labelled by" relation.
        prompt = tollaby.control("label", "Zadej své jméno:")
        self.assertEqual([t.name for t in relation_targets(tollaby.field,
                                                           pyatspi.RELATION_LABELLED_BY)],
                         ["Zadej své jméno:"])
        self.assertIn(tollaby.field, relation_targets(prompt, pyatspi.RELATION_LABEL_FOR))

        menus = find_all(frame, "menu")
        self.assertEqual([m.name for m in menus], ["File", "Nápověda"])
        self.assertEqual([[i.name for i in find_all(m, "menu item")] for m in menus],
                         [["Konec"], ["O programu"]])
        # The accelerators a screen reader announces with the items.
        shortcuts = [find(m, "menu item").queryAction().getKeyBinding(0).split(";")[-1]
                     for m in menus]
        self.assertEqual(shortcuts, ["<Alt>F4", "F1"])

    def test_desktop_entry_names_the_running_window(self):
        """The shell shows the window with the entry's name and icon only if
        the entry's StartupWMClass is what the window calls itself."""
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(os.environ["TOLLABY_DESKTOP_ENTRY"], encoding="utf-8")
        tollaby = self.start()
        self.assertEqual(tollaby.window.app_id, entry["Desktop Entry"]["StartupWMClass"])

    def test_alt_f_opens_the_file_menu(self):
        tollaby = self.start()
        tollaby.key("alt+f")  # "&File": F is its mnemonic
        wait_for("the File menu open",
                 lambda: showing(find(tollaby.app, "menu item", "Konec")))
        self.assertFalse(showing(find(tollaby.app, "menu item", "O programu")))


class Keyboard(ProgramTest):
    """Everything without a pointer."""

    ORDER = [("check box", "Žena"), ("push button", "Klikni si"), ("push button", "Pryč"),
             ("text", "")]

    def test_tab_reaches_every_control_in_order(self):
        tollaby = self.start()
        tollaby.click(tollaby.field)
        wait_for("focus in the field", lambda: tollaby.focused() == ("text", ""))
        for expected in self.ORDER:
            tollaby.key("Tab")
            wait_for("focus on %r" % (expected,), lambda: tollaby.focused() == expected)
        for expected in reversed(self.ORDER[:-1]):
            tollaby.key("shift+Tab")
            wait_for("focus back on %r" % (expected,), lambda: tollaby.focused() == expected)

    def test_space_ticks_and_presses(self):
        tollaby = self.start()
        tollaby.type_name("Novák")
        box = tollaby.control("check box", "Žena")
        for key, expected in [("Tab", self.ORDER[0]), ("space", None),
                              ("Tab", self.ORDER[1])]:
            tollaby.key(key)
            if expected:
                wait_for("focus on %r" % (expected,), lambda: tollaby.focused() == expected)
        wait_for("Žena ticked", lambda: box.getState().contains(pyatspi.STATE_CHECKED))
        for key in ["space", "Return"]:
            with self.subTest(key=key):
                tollaby.key(key)
                box_shown = tollaby.message_box()
                self.assertBox(box_shown, "Oslovení", MRS + "Novák")
                tollaby.dismiss(box_shown)
                wait_for("focus back on the button",
                         lambda: tollaby.focused() == self.ORDER[1])


class Greeting(ProgramTest):
    def test_greets_by_the_box_and_warns_without_a_name(self):
        tollaby = self.start()
        self.assertBox(tollaby.press_greet(), *WARNING)

        tollaby.type_name("Novák")
        steps = [(False, MR), (False, MR), (True, MRS), (True, MRS), (False, MR)]
        for ticked, salutation in steps:
            with self.subTest(woman=ticked):
                tollaby.set_woman(ticked)
                self.assertBox(tollaby.press_greet(), "Oslovení", salutation + "Novák")
                self.assertEqual(text_of(tollaby.field), "Novák")

        tollaby.set_woman(True)
        tollaby.type_name("")
        self.assertBox(tollaby.press_greet(), *WARNING)

    def test_name_is_shown_exactly_as_typed(self):
        tollaby = self.start()
        for name in ["   ", "  Jan Novák  ", "Žluťoučký kůň úpěl ďábelské ódy"]:
            with self.subTest(name=name):
                tollaby.type_name(name)
                self.assertBox(tollaby.press_greet(), "Oslovení", MR + name)


class About(ProgramTest):
    def test_f1_and_menu_show_the_build_information(self):
        tollaby = self.start()
        roads = {
            "F1": lambda: tollaby.key("F1"),
            "menu": lambda: tollaby.choose("Nápověda", "O programu"),
        }
        for road, take in roads.items():
            with self.subTest(road=road):
                take()
                box = tollaby.message_box()
                self.assertEqual(box.caption, "Welcome to...")
                self.assertRegex(box.message, BUILD_INFO)
                tollaby.dismiss(box)
        self.assertEqual(len(tollaby.toplevels()), 1)


class Closing(ClosingRoads, ProgramTest):
    ROADS = {
        "Pryč": lambda t: t.click(t.control("push button", "Pryč")),
        "Konec": lambda t: t.choose("File", "Konec"),
        "Alt+F4": lambda t: t.key("alt+F4"),
        "close box": lambda t: t.request_close(),
    }

    def test_arguments_are_neither_used_nor_rejected(self):
        for args in [("--bogus",), ("-x",), ("--bogus", "-x", "name")]:
            with self.subTest(args=args):
                tollaby = self.start(*args)
                self.assertEqual(len(tollaby.toplevels()), 1)
                self.assertEqual(text_of(tollaby.field), "")
                tollaby.key("alt+F4")
                self.assertEndsCleanly(tollaby)


class HostileInput(ProgramTest):
    """Names are data: shown exactly as the field holds them, never interpreted."""

    CASES = [
        # (what, how it gets into the field, the text)
        ("markup", "type", "<b>x</b> &amp; <i>"),
        ("format directives", "type", "%s %n %x %d%%"),
        ("mnemonic ampersands", "type", "&&A &B"),
        ("backslashes and quotes", "type", "C:\\dir\\n \"quoted\" 'single' `tick`"),
        ("255 characters, the most a name may have", "set", "Novák" * 51),
        ("outside the BMP", "set", "😀 Novák 𝄞 🇨🇿"),
        ("combining marks", "set", "Ne\u0301mec Z\u030Cofie a\u0308\u0301"),
        ("right to left", "set", "שלום עולם مرحبا"),
        ("controls", "set", "tab\there\u200bzero\u202eflip"),
    ]

    def test_names_are_shown_as_they_stand(self):
        tollaby = self.start()
        for what, how, name in self.CASES:
            with self.subTest(what=what):
                (tollaby.type_name if how == "type" else tollaby.set_name)(name)
                self.assertBox(tollaby.press_greet(), "Oslovení", MR + name)
                self.assertEqual(text_of(tollaby.field), name)

    def test_pasted_line_break(self):
        tollaby = self.start()
        kept = tollaby.paste_name("První řádek\ndruhý řádek")
        self.assertTrue(kept.startswith("První řádek"), kept)
        self.assertBox(tollaby.press_greet(), "Oslovení", MR + kept)

    def test_overlong_name_is_refused_and_the_program_lives_on(self):
        # Ten thousand letters without a space once made a greeting box wider
        # than GTK on Wayland can draw, and the program died. The field takes
        # at most 255 characters; what it keeps is greeted.
        tollaby = self.start()
        tollaby.type_name("Jan")
        overlong = "Novák" * 2000
        tollaby.field.queryEditableText().setTextContents(overlong)
        kept = wait_for("the field to take what it can",
                        lambda: [text_of(tollaby.field)] if text_of(tollaby.field) != "Jan"
                        else None)[0]
        self.assertLessEqual(len(kept), 255)
        self.assertTrue(overlong.startswith(kept), kept)
        expected = ("Oslovení", MR + kept) if kept else WARNING
        self.assertBox(tollaby.press_greet(), *expected)
        tollaby.type_name("Novák")
        self.assertBox(tollaby.press_greet(), "Oslovení", MR + "Novák")
        tollaby.key("alt+F4")
        self.assertEndsCleanly(tollaby)


class Locales(ProgramTest):
    def test_same_texts_in_every_locale(self):
        for locale in ["C", "C.UTF-8", "cs_CZ.UTF-8"]:
            with self.subTest(locale=locale):
                env = dict(os.environ, LANG=locale, LC_ALL=locale, LANGUAGE="")
                tollaby = self.start(env=env)
                self.assertEqual(tollaby.control("label").name, "Zadej své jméno:")
                self.assertBox(tollaby.press_greet(), *WARNING)
                tollaby.type_name("Řehoř Žák")
                tollaby.set_woman(True)
                self.assertBox(tollaby.press_greet(), "Oslovení", MRS + "Řehoř Žák")
                tollaby.key("F1")
                box = tollaby.message_box()
                self.assertEqual(box.caption, "Welcome to...")
                tollaby.dismiss(box)
                tollaby.key("alt+F4")
                self.assertEndsCleanly(tollaby)


class Faults(ProgramTest):
    def test_no_display_is_reported_not_crashed(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=30)
        self.assertGreater(run.returncode, 0, "killed by a signal or reported success")
        self.assertRegex(run.stderr, r"(?i)display")

    def test_terminate_while_a_box_is_open(self):
        tollaby = self.start()
        tollaby.click(tollaby.control("push button", "Klikni si"))
        tollaby.message_box()
        tollaby.process.send_signal(signal.SIGTERM)
        tollaby.wait_exit(timeout=5)


class DisplayLoss(ProgramTest):
    def test_display_server_going_away_ends_the_program(self):
        """The X server or the compositor this test runs on dies under the
        program: it must end, not hang or spin."""
        tollaby = self.start()
        os.kill(int(os.environ["DISPLAY_SERVER_PID"]), signal.SIGKILL)
        gone_at = time.monotonic()
        try:
            status = tollaby.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("still running 5 s after its display server died")
        print("ended %.3f s after the display server" % (time.monotonic() - gone_at),
              file=sys.stderr)
        self.assertNotEqual(status, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
