"""How long a box opened through an accessible action takes to be read, as
a screen reader reads it, and whether Enter then closes it and Pryč's action
ends the program with 0: rounds of the same road, on a quiet machine and
with every core busy. Prints figures, asserts nothing.

Run on a display and the accessibility bus, as the end-to-end tests run:
  tests/harness/with-xvfb tests/harness/with-accessibility \\
      /usr/bin/python3 bench/boxes_by_action.py --tollaby build/tollaby
(with-sway instead of with-xvfb for Wayland.)"""

import argparse
import contextlib
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import seam  # noqa: E402  (found through the path above)

BOXES = [("Klikni si", ""), ("Klikni si", "Novák"), ("O programu", "Novák")]


def one_round(platform, limit):
    """The slowest read of the three boxes, and what went wrong, if anything."""
    tollaby = platform.start()
    slowest, fault = 0.0, None
    try:
        for control, name in BOXES:
            if tollaby.field_text() != name:
                (tollaby.type_name if name else tollaby.set_name)(name)
            began = time.monotonic()
            tollaby.act(control)
            box = tollaby.message_box()
            read = time.monotonic() - began
            slowest = max(slowest, read)
            if read > limit and not fault:
                fault = "%s read after %.2f s" % (control, read)
            tollaby.dismiss(box)
        tollaby.act("Pryč")
        status = tollaby.wait_exit()
        if status != 0 and not fault:
            fault = "ended with %r" % status
    except AssertionError as failed:  # a wait that timed out
        fault = fault or str(failed)
    finally:
        tollaby.close()
    return slowest, fault


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tollaby", required=True)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--limit", type=float, default=2.0,
                        help="a read slower than this, in seconds, counts as failed")
    args = parser.parse_args()
    os.environ["TOLLABY"] = os.path.abspath(args.tollaby)
    platform = seam.platform()

    display = "Wayland" if os.environ.get("WAYLAND_DISPLAY") else "X11"
    loads = {"quiet": contextlib.nullcontext,
             "busy": lambda: seam.busy_machine(seconds=60 * args.rounds)}
    for load, machine in loads.items():
        with machine():
            results = [one_round(platform, args.limit) for _ in range(args.rounds)]
        passed = sum(1 for _, fault in results if not fault)
        reads = sorted(slowest for slowest, _ in results)
        print("%s, %s: %d of %d rounds passed; slowest read per round: median %.2f s, "
              "worst %.2f s" % (display, load, passed, len(results),
                                reads[len(reads) // 2], reads[-1]))
        for number, (_, fault) in enumerate(results, 1):
            if fault:
                print("  round %d: %s" % (number, fault))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
