"""End-to-end tests: the built program started as a user starts it, driven
only by real input and read back from outside. One table for every
platform; a platform differs only behind the seam (seam.py), in its
backend:
- linux_program: X11, sway or GNOME Shell, read through the accessibility
  tree. Run on a display and a session bus with the accessibility bus, as
  with-xvfb with-accessibility, with-sway with-accessibility or
  with-gnome-shell does; TOLLABY names the program.
- windows_program: tollaby.exe under Wine, read by the Win32 reader. Run as
  with-xvfb with-wine does; TOLLABY_EXE names the program.

Each class below is a group (ctest runs each as a test of its own, learned
from this file by groups.py); X11, sway and Windows run every group, and
ALSO names where else one runs: "gnome", under GNOME Shell, the groups
where a window manager matters; "arm64", translated by qemu, those where
the toolkit and the processor meet the user."""

import configparser
import faulthandler
import os
import re
import shutil
import signal
import sys
import tempfile
import time
import unittest

import seam
from seam import TimedOut, busy_machine, shipped_icons, wait_for

platform = seam.platform()

MR = "Vážený pan "
MRS = "Vážená paní "
WARNING = ("Upozornění", "Nezadal jsi žádné jméno")
BUILD_INFO = re.compile(r"^wxWidgets \d+\.\d+(\.\d+)*-%s-Unicode build$" % platform.name)
PROMPT = "Zadej své jméno:"
WOMAN = "Žena"
GREET = "Klikni si"
AWAY = "Pryč"
# The controls as they stand on screen: (kind, text), the field by its text.
CONTROLS = [("label", PROMPT), ("text", ""), ("check box", WOMAN),
            ("push button", GREET), ("push button", AWAY)]
# ... and as a screen reader announces them: (role, name); the field has no
# name of its own and is announced by its prompt.
ANNOUNCED = [("label", PROMPT), ("text", PROMPT), ("check box", WOMAN),
             ("push button", GREET), ("push button", AWAY)]
# The menu bar as the user sees it: (menu, [(item, its shortcut)]).
MENU_BAR = [("File", [("Konec", "<Alt>F4")]), ("Nápověda", [("O programu", "F1")])]
(FILE, [(QUIT, _)]), (HELP, [(ABOUT, _)]) = MENU_BAR
FIELD = ANNOUNCED[1]
TAB_ORDER = ANNOUNCED[2:] + [FIELD]
# The sizes of the window's own icon: what window managers draw, title bars
# at 16 and 24 pixels, task lists and switchers at 32 to 64.
WINDOW_ICON_SIZES = [(size, size) for size in (16, 24, 32, 48, 64)]
# What the window lets its user do, as the desktop reads it from the window:
# what a main window offers, and in the state it opens in.
ABILITIES = {"move": True, "resize": True, "minimize": True, "maximize": True, "close": True,
             "title bar": True, "window menu": True, "in the task bar": True,
             "above other windows": False, "maximized": False, "minimized": False}
# Every box the program shows: one button, the box's OK, and the kind a box
# given no icon of its own is, which a screen reader says and its icon shows.
BOX_KIND = "information"
# How the window is drawn, where the system draws it as the window asks: no
# grip in the status bar's corner (the frame's edges resize it), and the
# field's selection shown only while it has the focus.
DRAWING = {"size grip": False, "selection shown without the focus": False}


class ProgramTest(unittest.TestCase):
    # Where the group runs besides X11, sway and Windows (see the top).
    ALSO = ()

    def setUp(self):
        self.programs = []

    def start(self, *args, env=None, dpi=None, activate=True):
        menus = [(menu, [item for item, _ in items]) for menu, items in MENU_BAR]
        program = platform.start(args, env=env, dpi=dpi, menu_bar=menus, activate=activate)
        self.addCleanup(program.close)
        self.programs.append(program)
        return program

    def greet(self, program):
        """Presses "Klikni si" and answers the box it opens: that box."""
        program.press(GREET)
        box = program.message_box()
        program.dismiss(box)
        return box

    def tearDown(self):
        """A case that failed leaves what was there beside its output, before
        its programs are closed: each program as it was read, and the screen
        (in TOLLABY_FAILED_CASES, or a temporary directory)."""
        result = self._outcome.result
        if not any(test is self or getattr(test, "test_case", None) is self
                   for test, _ in result.failures + result.errors):
            return
        folder = os.environ.get("TOLLABY_FAILED_CASES") or tempfile.mkdtemp(prefix="failed-")
        os.makedirs(folder, exist_ok=True)
        case = self.id().split(".", 1)[-1]
        for number, program in enumerate(self.programs, 1):
            try:
                there = program.what_is_there()
            except Exception as raised:  # ended, or no longer readable
                there = "(could not be read: %s)" % raised
            path = os.path.join(folder, "%s.program-%d.txt" % (case, number))
            with open(path, "w", encoding="utf-8") as out:
                out.write(there + "\n")
            print("\n%s: program %d as read (%s):\n%s" % (case, number, path, there),
                  file=sys.stderr)
        screen = os.path.join(folder, case + ".png")
        try:
            platform.screenshot(screen)
            print("%s: the screen then: %s" % (case, screen), file=sys.stderr)
        except Exception as raised:
            print("%s: no screenshot (%s)" % (case, raised), file=sys.stderr)

    def enter(self, program, name):
        """Types the name where this platform's keyboard can, else sets it as
        assistive technology does."""
        (program.type_name if program.can_type(name) else program.set_name)(name)

    def assertBox(self, box, caption, message):
        self.assertEqual((box.caption, box.message), (caption, message))
        self.assertEqual(len(box.buttons), 1, "buttons: %r" % box.buttons)
        if box.kind is not None:  # where something says it (see the backend)
            self.assertEqual(box.kind, BOX_KIND)
        if box.above is not None:  # above its window, as any box is; not above the rest
            self.assertFalse(box.above, "kept above every other window")

    def assertEndsCleanly(self, program):
        self.assertEqual(program.wait_exit(), 0, program.errors())
        self.assertEqual(program.windows(), [], "a window stayed behind")


class Window(ProgramTest):
    ALSO = ("gnome", "arm64")

    def test_one_window_with_every_text(self):
        tollaby = self.start()
        self.assertEqual(len(tollaby.windows()), 1)
        self.assertEqual(tollaby.title(), "")
        self.assertEqual(tollaby.controls(), CONTROLS)
        self.assertFalse(tollaby.ticked(WOMAN))
        # The program built for this platform, not another that happens to run.
        self.assertEqual(tollaby.bits(), int(os.environ.get("TOLLABY_BITS", "64")))

    def test_a_screen_reader_announces_every_control(self):
        """By its name, the field by its prompt, and its role; the check box
        with its tick."""
        tollaby = self.start()
        names = [name for _, name in ANNOUNCED]
        # GTK's toolkit ties the prompt to the field when it is first idle
        # after the window appears: a moment later on a slow start.
        try:
            wait_for("every control announced", lambda: tollaby.announced_names() == names)
        except TimedOut:
            pass
        self.assertEqual(tollaby.announced_names(), names)
        with self.subTest("roles"):
            self.assertEqual(tollaby.announced_roles(), [role for role, _ in ANNOUNCED])
        with self.subTest("tick"):
            self.assertFalse(tollaby.announced_ticked(WOMAN))
            tollaby.tick(WOMAN, True)
            wait_for("the tick announced", lambda: tollaby.announced_ticked(WOMAN))

    def test_it_lets_its_user_do_what_a_main_window_does(self):
        """Move, resize, minimise, maximise and close it from its title bar
        and window menu, find it in the task bar, and see it open as it is,
        neither kept above other windows nor maximised nor minimised."""
        tollaby = self.start()
        read = tollaby.abilities()
        self.assertEqual(read, {k: v for k, v in ABILITIES.items() if k in read})
        unread = [k for k in ABILITIES if k not in read]
        if unread:
            with self.subTest(unread=unread):
                self.skipTest(platform.unread_abilities)

    # With wxWidgets 3.0, and 3.2.9 and later, on GNOME the title bar offers
    # Close alone, the desktop's own layout: no change of the program's can
    # lay it out as 3.2.8 and older do (docs/platform-notes.md). Expected to
    # fail there, strictly: the day it offers what the style asks for, this
    # case fails and the mark is to go.
    if platform.title_bar_by_the_desktop:
        test_it_lets_its_user_do_what_a_main_window_does = unittest.expectedFailure(
            test_it_lets_its_user_do_what_a_main_window_does)

    def test_it_is_drawn_as_a_main_window_is(self):
        tollaby = self.start()
        self.assertEqual(tollaby.drawing(), DRAWING)

    def test_its_buttons_look_like_buttons(self):
        """Each drawn with its outline, as the desktop draws a button, not
        flat as a label (once the window is drawn: later on a slow start),
        and its label in its middle, side to side."""
        tollaby = self.start()
        try:
            wait_for("every button drawn with its outline",
                     lambda: all(share > 0.5 for share in tollaby.button_outlines().values()))
        except TimedOut:
            pass
        for button, outlined in tollaby.button_outlines().items():
            with self.subTest(button=button):
                self.assertGreater(outlined, 0.5, "drawn without its outline")
        # In the middle, not at a side: nearer the one than the other. (A
        # label's letters are not its text's cell, and Wine 10 draws some a
        # few pixels narrower than it centres them: docs/platform-notes.md.)
        for button, room in tollaby.button_label_rooms().items():
            with self.subTest(button=button, label="in the middle"):
                self.assertIsNotNone(room, "no label drawn")
                left, right = room
                self.assertLess(abs(left - right) / 2, (left + right) / 4,
                                "%d px of room left of the label, %d right" % (left, right))

    def test_a_name_is_written_from_the_start_of_the_field(self):
        tollaby = self.start()
        self.enter(tollaby, "Jan")
        start, width = tollaby.where_the_name_starts()
        self.assertLess(start, width / 4, "the name stands %d px into a %d px field"
                        % (start, width))

    def test_a_screen_reader_reads_the_menus(self):
        tollaby = self.start()
        self.assertEqual(tollaby.menu_bar_read(), MENU_BAR)

    def test_the_desktop_finds_its_entry_and_its_icon(self):
        """A shell shows the window with the entry's name and icon when it
        finds the entry: by the window's application id, the entry's own
        name (Wayland's shells, KDE's on X11 too), or by the entry's
        StartupWMClass (X11). What reads the window's own icon (a title bar,
        a task switcher on X11) shows Tollaby's, in each size it draws one,
        as the program ships them (given once the window is up)."""
        tollaby = self.start()
        app_id = tollaby.app_id()
        path = os.environ["TOLLABY_DESKTOP_ENTRY"]
        entry = configparser.ConfigParser(interpolation=None)
        entry.read(path, encoding="utf-8")
        self.assertEqual(app_id, os.path.basename(path)[:-len(".desktop")])
        self.assertEqual(app_id, entry["Desktop Entry"]["StartupWMClass"])
        with self.subTest("found by the shell"):
            self.assertEqual(tollaby.entry_found(), os.path.basename(path))
        with self.subTest("icon"):
            shipped = shipped_icons(entry["Desktop Entry"]["Icon"])
            wanted = {size: shipped[size] for size in WINDOW_ICON_SIZES}
            try:
                wait_for("the window's icon", lambda: tollaby.icons() == wanted)
            except TimedOut:
                pass
            self.assertEqual(sorted(tollaby.icons()), sorted(wanted))
            self.assertEqual(tollaby.icons(), wanted)

    def test_maximised_and_restored_it_comes_back_as_it_was(self):
        """Maximised, it fills the screen; restored, it has its own size
        again, every time, and still goes no smaller than it opened."""
        tollaby = self.start()
        for round in (1, 2):
            with self.subTest(round=round):
                first, maximised, restored = tollaby.maximize_and_restore()
                self.assertGreater(maximised[0] * maximised[1], first[0] * first[1])
                self.assertEqual(restored, first)
        with self.subTest("shrunk by the keyboard"):
            shrunk = tollaby.shrink()
            if platform.smallest_size_without_the_frame:
                # wxWidgets 3.0 on GNOME gives GTK a smallest size without
                # the title bar and shadow GTK draws (docs/platform-notes.md).
                # Expected strictly: the day it holds, this fails.
                self.assertLess(shrunk[1], first[1])
            else:
                self.assertEqual(shrunk, first)

    def test_the_keyboard_opens_the_file_menu(self):
        """By its mnemonic ("&File"), and by F10, which takes the keyboard
        to the menu bar (where GTK opens the first menu at once, Windows
        opens it on Down)."""
        tollaby = self.start()
        for keys in [("alt+f",), ("F10", "Down")]:
            with self.subTest(keys=keys):
                tollaby.key(*keys)
                menus = wait_for("the File menu open", tollaby.open_menus)
                self.assertEqual(len(menus), 1, menus)
                with self.subTest("its items"):
                    self.assertEqual(tollaby.items_of(menus[0]), [QUIT])
                tollaby.key("Escape")
                wait_for("the menu closed", lambda: not tollaby.open_menus())
                tollaby.key("Escape")  # and on Windows the menu bar, which keeps the keyboard

    def test_every_text_whole_on_high_dpi_screens(self):
        """At 150 % and 200 % every control is large enough for its text in
        the screen's message font, the one the controls are drawn in."""
        for dpi in (144, 192):
            with self.subTest(dpi=dpi):
                tollaby = self.start(dpi=dpi)
                # On a 96-DPI screen the text is some 13 pixels high.
                self.assertGreaterEqual(tollaby.text_height(), 12 * dpi // 96 - 2)
                self.assertEqual(tollaby.clipped_texts(), [])
                self.assertEqual(tollaby.controls(), CONTROLS)
                tollaby.key("alt+F4")
                self.assertEndsCleanly(tollaby)

    def test_arguments_are_neither_used_nor_rejected(self):
        for args in [("--bogus",), ("-x",), ("--bogus", "-x", "name")]:
            with self.subTest(args=args):
                tollaby = self.start(*args)
                self.assertEqual(len(tollaby.windows()), 1)
                self.assertEqual(tollaby.field_text(), "")
                tollaby.key("alt+F4")
                self.assertEndsCleanly(tollaby)


class Keyboard(ProgramTest):
    """Everything without a pointer."""

    ALSO = ("gnome", "arm64")

    def test_tab_reaches_every_control_in_order(self):
        """Tab and Shift+Tab, and with Ctrl as well: Ctrl+Tab is how a
        desktop's user leaves a control that keeps Tab for itself, and GTK and
        every Windows dialog move the focus on it."""
        tollaby = self.start()
        tollaby.type_name("")
        wait_for("focus in the field", lambda: tollaby.focused() == FIELD)
        # Each key goes round once, from the field back to it.
        for forward, backward in [("Tab", "shift+Tab"), ("ctrl+Tab", "ctrl+shift+Tab")]:
            with self.subTest(forward=forward):
                for expected in TAB_ORDER:
                    tollaby.key(forward)
                    wait_for("focus on %r" % (expected,), lambda: tollaby.focused() == expected)
                for expected in list(reversed(TAB_ORDER[:-1])) + [FIELD]:
                    tollaby.key(backward)
                    wait_for("focus back on %r" % (expected,),
                             lambda: tollaby.focused() == expected)

    def test_space_ticks_and_the_button_keys_press(self):
        tollaby = self.start()
        self.enter(tollaby, "Novák")
        for key, expected in [("Tab", TAB_ORDER[0]), ("space", None), ("Tab", TAB_ORDER[1])]:
            tollaby.key(key)
            if expected:
                wait_for("focus on %r" % (expected,), lambda: tollaby.focused() == expected)
        wait_for("%s ticked" % WOMAN, lambda: tollaby.ticked(WOMAN))
        for key in tollaby.BUTTON_KEYS:
            with self.subTest(key=key):
                tollaby.key(key)
                box = tollaby.message_box()
                self.assertBox(box, "Oslovení", MRS + "Novák")
                tollaby.dismiss(box)
                wait_for("focus back on the button",
                         lambda: tollaby.focused() == TAB_ORDER[1])


class Greeting(ProgramTest):
    ALSO = ("gnome", "arm64")

    def test_greets_by_the_box_and_warns_without_a_name(self):
        tollaby = self.start()
        self.assertBox(self.greet(tollaby), *WARNING)

        self.enter(tollaby, "Novák")
        steps = [(False, MR), (False, MR), (True, MRS), (True, MRS), (False, MR)]
        for ticked, salutation in steps:
            with self.subTest(woman=ticked):
                tollaby.tick(WOMAN, ticked)
                self.assertBox(self.greet(tollaby), "Oslovení", salutation + "Novák")
                self.assertEqual(tollaby.field_text(), "Novák")

        tollaby.tick(WOMAN, True)
        tollaby.type_name("")
        self.assertBox(self.greet(tollaby), *WARNING)


class About(ProgramTest):
    ALSO = ("gnome", "arm64")

    def test_f1_and_menu_show_the_build_information(self):
        tollaby = self.start()
        roads = {
            "F1": lambda: tollaby.key("F1"),
            "menu": lambda: tollaby.choose(HELP, ABOUT),
        }
        for road, take in roads.items():
            with self.subTest(road=road):
                take()
                box = tollaby.message_box()
                self.assertEqual(box.caption, "Welcome to...")
                self.assertRegex(box.message, BUILD_INFO)
                tollaby.dismiss(box)
                self.assertEqual(len(tollaby.windows()), 1)


class Closing(ProgramTest):
    ALSO = ("gnome", "arm64")

    ROADS = {
        AWAY: lambda t: t.press(AWAY),
        QUIT: lambda t: t.choose(FILE, QUIT),
        "Alt+F4": lambda t: t.key("alt+F4"),
        "close box": lambda t: t.press_close_box(),
    }
    # A close request the moment the window appears was once seen lost now
    # and then: one start would hardly catch it again.
    IMMEDIATE_CLOSES = 20

    def test_every_road_ends_the_program_without_a_question(self):
        for road, take in self.ROADS.items():
            with self.subTest(road=road):
                program = self.start()
                take(program)
                self.assertEndsCleanly(program)

    def closes_at_once(self, how):
        slowest = 0.0
        for attempt in range(self.IMMEDIATE_CLOSES):
            with self.subTest(attempt=attempt):
                program = self.start(activate=False)
                requested = time.monotonic()
                program.request_close()
                self.assertEndsCleanly(program)
                slowest = max(slowest, time.monotonic() - requested)
        print("slowest of %d immediate closes %s: %.3f s"
              % (self.IMMEDIATE_CLOSES, how, slowest), file=sys.stderr)

    def test_a_close_request_as_soon_as_the_window_appears_is_honoured(self):
        """As a session manager closing every window at logout, or a user
        who opened the program by mistake, does."""
        self.closes_at_once("on a quiet machine")

    def test_a_close_request_as_soon_as_the_window_appears_on_a_busy_machine(self):
        """As at a login or logout, when every core is busy: the program
        starts slowly, and the request may come while the toolkit and its
        accessibility bridge are still setting up."""
        if platform.slow_starts:
            self.skipTest(platform.slow_starts)
        with busy_machine():
            self.closes_at_once("on a busy machine")


class Assistive(ProgramTest):
    """Every control pressed through its accessible action, as a screen
    reader, voice control or switch access presses it: with no input event
    around it. It must do what the keyboard does."""

    ALSO = ("gnome",)

    def test_the_check_box_and_the_boxes(self):
        """A box opened through an action is read as a screen reader reads
        any box and answered with Enter, as the keyboard answers it; the
        program answers on, and "Pryč" pressed so then ends it."""
        tollaby = self.start()
        for ticked in (True, False):
            with self.subTest(woman=ticked):
                tollaby.act(WOMAN)
                wait_for("%s %s" % (WOMAN, "ticked" if ticked else "unticked"),
                         lambda: tollaby.ticked(WOMAN) == ticked)
        cases = [(GREET, "", *WARNING),
                 (GREET, "Novák", "Oslovení", MR + "Novák"),
                 (ABOUT, "Novák", "Welcome to...", BUILD_INFO)]
        for control, name, caption, message in cases:
            with self.subTest(control=control, name=name):
                if tollaby.field_text() != name:
                    self.enter(tollaby, name)
                tollaby.act(control)
                box = tollaby.message_box()
                self.assertEqual(box.caption, caption)
                if isinstance(message, str):
                    self.assertEqual(box.message, message)
                else:
                    self.assertRegex(box.message, message)
                tollaby.dismiss(box)
        tollaby.act(AWAY)
        self.assertEndsCleanly(tollaby)

    def test_a_screen_reader_started_while_a_box_is_open(self):
        """As when a user starts their screen reader on meeting a box: it
        reads the box; once the box is answered, a reader started then
        reads the window; and the program goes on, and ends, as before."""
        tollaby = self.start(activate=False)  # no reader has met it yet
        tollaby.key("F1")
        first = tollaby.read_as_a_new_reader(box_on_screen=True)
        self.assertTrue(any(BUILD_INFO.match(text) for text in first["box"] or []), first)
        tollaby.key("Return", window=tollaby.box_window())
        second = tollaby.read_as_a_new_reader(box_on_screen=False)
        self.assertIsNone(second["box"])
        self.assertEqual(second["controls"], [name for _, name in CONTROLS if name])
        tollaby.key("alt+F4")
        self.assertEndsCleanly(tollaby)

    def test_pryc_and_konec_end_the_program(self):
        for control in (AWAY, QUIT):
            with self.subTest(control=control):
                tollaby = self.start()
                try:
                    tollaby.act(control)
                    self.assertEndsCleanly(tollaby)
                finally:  # also where the platform cannot press it so
                    tollaby.close()


class HostileInput(ProgramTest):
    """Names are data: shown exactly as the field holds them, never
    interpreted, trimmed or changed."""

    CASES = [
        # (what, how it gets into the field, the text)
        ("a single letter, the shortest name", "type", "J"),
        ("blanks only", "type", "   "),
        ("blanks around", "type", "  Jan Novák  "),
        ("every Czech letter with a mark", "type", "Žluťoučký kůň úpěl ďábelské ódy"),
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
                if how == "type":
                    self.enter(tollaby, name)
                else:
                    tollaby.set_name(name)
                self.assertBox(self.greet(tollaby), "Oslovení", MR + name)
                self.assertEqual(tollaby.field_text(), name)

    def test_pasted_line_break(self):
        tollaby = self.start()
        kept = tollaby.paste_name("První řádek\ndruhý řádek")
        self.assertTrue(kept.startswith("První řádek"), kept)
        self.assertBox(self.greet(tollaby), "Oslovení", MR + kept)

    def test_overlong_name_is_refused_and_the_program_lives_on(self):
        # Ten thousand letters without a space once made a greeting box wider
        # than GTK on Wayland can draw, and the program died. The field takes
        # at most 255 characters: it cuts the pasted text short (where the
        # platform does) or refuses it whole, and what it keeps is greeted.
        tollaby = self.start()
        tollaby.type_name("Jan")
        # A paste reaches the field here, so an overlong one that leaves
        # "Jana" there was refused, not lost on the way.
        self.assertEqual(tollaby.paste_name("Jana"), "Jana")
        overlong = "Novák" * 2000
        kept = tollaby.paste_name(overlong, refusable=True)
        if kept != "Jana":
            self.assertLessEqual(len(kept), 255)
            self.assertTrue(overlong.startswith(kept), kept)
        # Refused over a selection, the paste leaves the field empty.
        expected = ("Oslovení", MR + kept) if kept else WARNING
        self.assertBox(self.greet(tollaby), *expected)
        self.enter(tollaby, "Novák")
        self.assertBox(self.greet(tollaby), "Oslovení", MR + "Novák")
        tollaby.key("alt+F4")
        self.assertEndsCleanly(tollaby)


def missing_locale():
    """A language the desktop may ask for that the system running the
    program has no locale for (none was generated)."""
    return next((name for name in ("de_DE.UTF-8", "fr_FR.UTF-8", "pl_PL.UTF-8", "sk_SK.UTF-8")
                 if not platform.has_locale(name)), None)


class Locales(ProgramTest):
    ALSO = ("arm64",)

    # (locale, the first menu, the about box's caption): on a Czech desktop
    # every text is Czech, the toolkit's and the system's too; elsewhere the
    # program shows its own texts, also where the system lacks the locale
    # the desktop asks for, and says nothing of it.
    CASES = [("C", "File", "Welcome to..."),
             ("C.UTF-8", "File", "Welcome to..."),
             (missing_locale(), "File", "Welcome to..."),
             ("cs_CZ.UTF-8", "Soubor", "Vítejte v...")]
    # The program's Czech texts, the same on every desktop. A screen reader
    # hears a box named by its kind on X11, on Windows and with Debian 12's
    # GTK (3.24.38) on Wayland: "Information" under C, "Informace" on a
    # Czech desktop; with Debian 13's (3.24.49) on Wayland, by its caption,
    # "Oslovení" in every language. Either is what its user needs: no name
    # heard in another language than theirs.
    CZECH_EVERYWHERE = {"Oslovení", "Upozornění"}

    def test_every_name_in_the_users_language(self):
        english = set()
        for locale, file_menu, about in self.CASES:
            with self.subTest(locale=locale):
                if locale is None:
                    self.skipTest("this machine has a locale for every language tried")
                env = dict(os.environ, LANG=locale, LC_ALL=locale, LANGUAGE="")
                tollaby = self.start(env=env)
                self.assertEqual(tollaby.controls(), CONTROLS)
                # What the program, the toolkit and the system may translate.
                heard = set()
                with self.subTest(locale=locale, read="menu bar"):
                    self.assertEqual(tollaby.menu_titles(), [file_menu, MENU_BAR[1][0]])
                    heard.add(file_menu)
                self.assertBox(self.greet(tollaby), *WARNING)
                self.enter(tollaby, "Řehoř Žák")
                tollaby.tick(WOMAN, True)
                tollaby.press(GREET)
                box = tollaby.message_box()
                self.assertBox(box, "Oslovení", MRS + "Řehoř Žák")
                heard.update(tollaby.box_names(box))
                tollaby.dismiss(box)
                tollaby.key("F1")
                box = tollaby.message_box()
                self.assertEqual(box.caption, about)
                heard.update([box.caption, *tollaby.box_names(box)])
                tollaby.dismiss(box)
                tollaby.key("alt+F4")
                self.assertEndsCleanly(tollaby)
                if locale.startswith("C"):
                    english |= heard - self.CZECH_EVERYWHERE
                elif file_menu == "File":
                    self.assertLessEqual(heard - self.CZECH_EVERYWHERE, english,
                                         "not the program's own texts")
                else:
                    self.assertEqual(heard & english, set(), "heard in English")


class Faults(ProgramTest):
    def test_no_display_is_reported_not_crashed(self):
        status, errors = platform.run_without_display()
        self.assertGreater(status, 0, "killed by a signal or reported success")
        self.assertRegex(errors, r"(?i)display")

    def test_a_logout_ends_it_at_once_while_a_box_is_open(self):
        """The end of a session (SIGTERM) ends it at once, box or no box:
        it holds nothing to save, so it neither asks nor lingers, and it
        ends by that signal, not by crashing on the way out."""
        tollaby = self.start()
        tollaby.press(GREET)
        tollaby.message_box()
        tollaby.terminate()
        self.assertEqual(tollaby.wait_exit(timeout=5), -signal.SIGTERM, tollaby.errors())


class DisplayLoss(ProgramTest):
    def test_display_server_going_away_ends_the_program(self):
        """The X server or the compositor this test runs on dies under the
        program: it must end, not hang or spin."""
        tollaby = self.start()
        platform.kill_display_server()
        gone_at = time.monotonic()
        try:
            status = tollaby.wait_exit(timeout=5)
        except TimedOut:
            self.fail("still running 5 s after its display server died")
        print("ended %.3f s after the display server" % (time.monotonic() - gone_at),
              file=sys.stderr)
        self.assertNotEqual(status, 0)


if __name__ == "__main__":
    # What an earlier run of the group left is not this run's.
    if os.environ.get("TOLLABY_FAILED_CASES"):
        shutil.rmtree(os.environ["TOLLABY_FAILED_CASES"], ignore_errors=True)
    # A group still running after this long is stuck: it says where (every
    # thread's stack) before ctest's time-out ends it without a word.
    faulthandler.dump_traceback_later(240, repeat=True)
    unittest.main(verbosity=2)
