"""What the desktops besides GNOME show for Tollaby's window, read from the
desktops themselves: KDE Plasma's KWin on Wayland finds the window's desktop
entry by its application id (its task manager then shows the entry's name
and icon), and Xfce's window manager on X11 shows the window's own icon in
its title bar and its task list (through libwnck, as the panel reads it).
TOLLABY names the program and TOLLABY_DESKTOP_ENTRY its entry.
    other_desktops.py kwin      (on nothing: it starts KWin, headless)
    other_desktops.py xfce      (on a virtual X server: with-xvfb)"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from seam import TimedOut, stop, wait_for

PROGRAM = os.environ.get("TOLLABY", "tollaby")
ENTRY = os.environ.get("TOLLABY_DESKTOP_ENTRY", "")
APP_ID = os.path.basename(ENTRY)[:-len(".desktop")]


class KWin(unittest.TestCase):
    """KWin on Wayland, headless (--virtual), on a session bus of its own,
    asked through its scripting interface for the windows it manages."""

    def setUp(self):
        self.work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.work)
        runtime = os.path.join(self.work, "runtime")
        os.mkdir(runtime, 0o700)
        applications = os.path.join(self.work, "data", "applications")
        os.makedirs(applications)
        shutil.copy(ENTRY, applications)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen",
                        XDG_DATA_DIRS=os.path.join(self.work, "data") + ":"
                        + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        # kwin_wayland carries a file capability (cap_sys_resource) that a
        # sandbox without it in its bounding set refuses to start: a copy
        # without the capability runs anywhere, and gives up only the
        # priority the capability is for.
        kwin = os.path.join(self.work, "kwin_wayland")
        shutil.copy(shutil.which("kwin_wayland"), kwin)
        self.log = open(os.path.join(self.work, "kwin.log"), "w+")
        self.addCleanup(self.log.close)
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--print-address", "--nofork"],
                                    stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop, self.bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.kwin = subprocess.Popen([kwin, "--virtual", "--no-lockscreen", "--socket", "wayland-kwin",
                                      "--width", "1280", "--height", "1024"], env=self.env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        self.addCleanup(stop, self.kwin)
        wait_for("KWin's display", lambda: os.path.exists(os.path.join(runtime, "wayland-kwin")))

    def windows(self):
        """What KWin's scripting sees of each window, a line each."""
        script = os.path.join(self.work, "list-%f.js" % time.monotonic())
        with open(script, "w") as out:
            out.write("var all = workspace.windowList ? workspace.windowList()"
                      " : workspace.clientList();\n"
                      "for (var i = 0; i < all.length; i++)\n"
                      "    print('WINDOW ' + all[i].desktopFileName);\n")

        def gdbus(path, method, *args):
            return subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.KWin",
                                   "--object-path", path, "--method", method, *args],
                                  env=self.env, capture_output=True, text=True)
        loaded = gdbus("/Scripting", "org.kde.kwin.Scripting.loadScript", script)
        number = loaded.stdout.strip("(),\n ")
        for path in ("/Scripting/Script" + number, "/" + number):
            if gdbus(path, "org.kde.kwin.Script.run").returncode == 0:
                break
        self.log.seek(0)
        return [line.split("WINDOW ", 1)[1].strip() for line in self.log
                if "WINDOW " in line]

    def test_kwin_finds_the_entry_by_the_application_id(self):
        program = subprocess.Popen([PROGRAM], env=dict(self.env, WAYLAND_DISPLAY="wayland-kwin",
                                                       GDK_BACKEND="wayland", LC_ALL="C.UTF-8"))
        self.addCleanup(stop, program)
        found = wait_for("the window in KWin", lambda: self.windows(), timeout=30)
        self.assertEqual(found[-1], APP_ID)
        self.assertTrue(os.path.exists(os.path.join(self.work, "data", "applications",
                                                    found[-1] + ".desktop")))


class Xfce(unittest.TestCase):
    """Xfce's window manager (xfwm4, with its settings daemon on a session
    bus of its own) on the virtual display: what it manages and draws a
    title bar for, with the window's own icon (_NET_WM_ICON, which its title
    bar and its panel's task list show)."""

    def test_xfwm4_frames_it_and_has_its_icon_to_show(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--print-address", "--nofork"],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop, bus)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip())
        xfwm4 = subprocess.Popen(["xfwm4", "--replace", "--compositor=off"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, xfwm4)
        from Xlib import X, display as xdisplay
        x = xdisplay.Display()
        root = x.screen().root

        def prop(window, name):
            return window.get_full_property(x.intern_atom(name), X.AnyPropertyType)
        wait_for("xfwm4 managing the screen", lambda: prop(root, "_NET_SUPPORTING_WM_CHECK"))
        program = subprocess.Popen([PROGRAM], env=dict(env, LC_ALL="C.UTF-8"))
        self.addCleanup(stop, program)

        def managed():
            listed = prop(root, "_NET_CLIENT_LIST")
            for handle in (listed.value if listed else []):
                window = x.create_resource_object("window", handle)
                owner = prop(window, "_NET_WM_PID")
                if owner and owner.value[0] == program.pid and prop(window, "_NET_FRAME_EXTENTS"):
                    return window
        window = wait_for("the window framed by xfwm4", managed, timeout=30)
        self.assertEqual(window.get_wm_class()[0], APP_ID)
        # The program gives it once the window is up, and xfwm4 takes it then.
        try:
            icon = wait_for("its icon", lambda: prop(window, "_NET_WM_ICON"))
        except TimedOut:
            icon = None
        self.assertTrue(icon and len(icon.value) > 2, "no icon of its own: a generic one stands for it")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + {"kwin": ["KWin"], "xfce": ["Xfce"]}[sys.argv[1]],
                  verbosity=2)
