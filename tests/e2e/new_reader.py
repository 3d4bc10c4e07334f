"""What a screen reader started now reads of a running program, in a
process of its own, as the Linux backend asks it: the open box's texts, and
the main window's controls, as JSON.
    new_reader.py PID"""

import json
import sys

import pyatspi

from atspi_tree import controls_of, find, find_all, role_of, showing
from seam import wait_for


def main(pid):
    app = wait_for("the program", lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                                if a is not None and a.get_process_id() == pid),
                                               None))
    frame = wait_for("its window", lambda: showing(find(app, "frame")))
    alert = showing(find(app, "alert"))
    box = None
    if alert is not None:
        box = wait_for("the box's texts",
                       lambda: [label.name for label in find_all(alert, "label") if label.name])
    controls = [n.name for n in controls_of(frame) if role_of(n) != "text" and n.name]
    print(json.dumps({"box": box, "controls": controls}))


if __name__ == "__main__":
    main(int(sys.argv[1]))
