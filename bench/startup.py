"""Start-up, memory and click-to-box latency of Tollaby beside what it is
measured against: an empty wxWidgets frame, a plain GTK 3 window with the same
controls, and zenity asking the same question.

Run by bench/run under a virtual X server and a session bus; prints figures,
asserts nothing."""

import argparse
import os
import select
import statistics
import subprocess
import sys
import time

from Xlib import X, display as xdisplay
from Xlib.ext import xtest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import pyatspi  # noqa: E402
from seam import stop  # noqa: E402  (found through the path above)
from linux_program import LinuxPlatform, Tollaby  # noqa: E402


class Screen:
    """Watches the root window for top-level windows being mapped."""

    def __init__(self):
        self.x = xdisplay.Display()
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.pid_atom = self.x.intern_atom("_NET_WM_PID")
        self.x.sync()

    def drain(self):
        while self.x.pending_events():
            self.x.next_event()

    def wait_map(self, pid, timeout=20.0):
        """Blocks until a top-level window of pid is mapped; returns the
        moment (perf_counter) the server's MapNotify reached us."""
        deadline = time.perf_counter() + timeout
        while True:
            while self.x.pending_events():
                event = self.x.next_event()
                if event.type != X.MapNotify or event.override:
                    continue
                owner = event.window.get_full_property(self.pid_atom, X.AnyPropertyType)
                if owner and owner.value[0] == pid:
                    return time.perf_counter(), event.window
            left = deadline - time.perf_counter()
            if left <= 0:
                raise TimeoutError("no window mapped for pid %d" % pid)
            select.select([self.x.fileno()], [], [], left)

    def click(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure_startup(screen, command, settle):
    """(ms from exec to the first map, resident KiB once settled, whether the
    window had its icon when it was first mapped)."""
    screen.drain()
    started = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        mapped, window = screen.wait_map(process.pid)
    except TimeoutError:
        stop(process)
        raise TimeoutError("%s mapped no window (exit status %s)"
                           % (" ".join(command), process.returncode)) from None
    iconed = bool(window.get_full_property(screen.x.intern_atom("_NET_WM_ICON"),
                                           X.AnyPropertyType))
    time.sleep(settle)
    rss = rss_kib(process.pid)
    stop(process)
    return (mapped - started) * 1000.0, rss, iconed


def measure_click(screen, command, clicks):
    """A real click on "Klikni si" until the box is mapped, after typing a name."""
    program = Tollaby(LinuxPlatform(), command[1:], program=command[0])
    try:
        program.type_name("Novák")
        extents = program.control("push button", "Klikni si").queryComponent() \
            .getExtents(pyatspi.DESKTOP_COORDS)
        centre = (extents.x + extents.width // 2, extents.y + extents.height // 2)
        time.sleep(0.5)

        latencies = []
        for _ in range(clicks):
            screen.drain()
            pressed = time.perf_counter()
            screen.click(*centre)
            mapped, _ = screen.wait_map(program.process.pid)
            latencies.append((mapped - pressed) * 1000.0)
            program.dismiss(program.message_box())
            time.sleep(0.2)
        return latencies
    finally:
        program.close()


def summary(values):
    return statistics.median(values), min(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tollaby", required=True)
    parser.add_argument("--bare-wx", required=True)
    parser.add_argument("--bare-gtk", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds after mapping before memory is read")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PROGRAM",
                        help="Tollaby built otherwise, measured beside it")
    args = parser.parse_args()

    candidates = {
        "tollaby": [args.tollaby],
        "bare wx frame": [args.bare_wx],
        "bare GTK window": [args.bare_gtk],
        "zenity --entry": ["zenity", "--entry", "--text", "Zadej své jméno:"],
    }
    for variant in args.variant:
        name, program = variant.split("=", 1)
        candidates[name] = [program]
    screen = Screen()
    times = {name: [] for name in candidates}
    memory = {name: [] for name in candidates}
    iconed = {name: 0 for name in candidates}

    # Interleaved, so that drift in the machine's load touches all alike;
    # one unmeasured start of each first warms the page cache.
    for name, command in candidates.items():
        measure_startup(screen, command, 0.1)
    for _ in range(args.rounds):
        for name, command in candidates.items():
            elapsed, rss, had_icon = measure_startup(screen, command, args.settle)
            times[name].append(elapsed)
            memory[name].append(rss)
            iconed[name] += had_icon

    print("Start-up, exec to first mapped window (%d rounds):" % args.rounds)
    print("  %-34s %10s %10s %12s %16s" % ("", "median ms", "min ms", "RSS KiB",
                                          "icon at the map"))
    for name in candidates:
        med, low = summary(times[name])
        print("  %-34s %10.1f %10.1f %12d %10d of %d" % (name, med, low,
                                                        statistics.median(memory[name]),
                                                        iconed[name], args.rounds))

    mine = statistics.median(times["tollaby"])
    mine_rss = statistics.median(memory["tollaby"])
    print("Ratios of tollaby's medians:")
    for name in list(candidates)[1:]:
        print("  start-up / %-34s %.3f   memory / %-34s %.3f"
              % (name, mine / statistics.median(times[name]),
                 name, mine_rss / statistics.median(memory[name])))

    clicks = {
        "tollaby": measure_click(screen, [args.tollaby], args.rounds),
        "bare GTK window": measure_click(screen, [args.bare_gtk], args.rounds),
    }
    print("Click on \"Klikni si\" to the box mapped (%d clicks):" % args.rounds)
    for name, values in clicks.items():
        med, low = summary(values)
        print("  %-16s median %7.1f ms  min %7.1f ms" % (name, med, low))
    print("  tollaby / bare GTK window: %.3f"
          % (statistics.median(clicks["tollaby"]) / statistics.median(clicks["bare GTK window"])))


if __name__ == "__main__":
    main()
