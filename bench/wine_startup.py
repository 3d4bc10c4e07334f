"""Seconds from starting tollaby.exe under Wine to its window, read from
outside as the tests read it (windows_program), over a few starts: prints
the fastest and the median. Run by bench/toolkit, under with-wine."""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from windows_program import WinTollaby  # noqa: E402

ROUNDS = 5

seconds = []
for _ in range(ROUNDS):
    started = time.monotonic()
    tollaby = WinTollaby(activate=False)
    seconds.append(time.monotonic() - started)
    tollaby.close()
print("%.2f, %.2f" % (min(seconds), statistics.median(seconds)))
