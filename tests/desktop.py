"""Drives the real Tollaby binary the way a person does: real X input through
xdotool, and what is on screen read back through the accessibility tree
(AT-SPI). Needs an X display and a session bus with the accessibility bus."""

import signal
import subprocess
import time

import pyatspi
from Xlib import X, display as xdisplay
from Xlib.protocol import event as xevent

TIMEOUT = 15.0


class TimedOut(AssertionError):
    pass


def wait_for(what, probe, timeout=TIMEOUT, interval=0.05):
    """Polls probe() until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            result = probe()
        except Exception:  # the tree changes under us while windows come and go
            result = None
        if result:
            return result
        if time.monotonic() > deadline:
            raise TimedOut("timed out waiting for " + what)
        time.sleep(interval)


def xdotool(*args):
    return subprocess.run(("xdotool",) + tuple(str(a) for a in args),
                          check=True, capture_output=True, text=True).stdout.strip()


def stop(process):
    """Ends a process politely, and for good if it will not listen."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def find(node, role, name=None):
    """The first node in the subtree with this role (and name), depth first."""
    if node.getRoleName() == role and (name is None or node.name == name):
        return node
    for child in node:
        if child is not None:
            found = find(child, role, name)
            if found:
                return found
    return None


def showing(node):
    """The node, if it is on screen now."""
    return node if node and node.getState().contains(pyatspi.STATE_SHOWING) else None


def find_all(node, role):
    found = [node] if node.getRoleName() == role else []
    for child in node:
        if child is not None:
            found += find_all(child, role)
    return found


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def relation_targets(node, relation):
    return [r.getTarget(i) for r in node.getRelationSet()
            if r.getRelationType() == relation for i in range(r.getNTargets())]


class MessageBox:
    def __init__(self, caption, message, window):
        self.caption = caption
        self.message = message
        self.window = window

    def __repr__(self):
        return "MessageBox(%r, %r)" % (self.caption, self.message)


class Tollaby:
    """One running Tollaby process and its window."""

    def __init__(self, program, args=(), env=None):
        self.process = subprocess.Popen([program] + list(args), env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.x = xdisplay.Display()
        self.app = wait_for("Tollaby on the accessibility bus", self._find_app)
        self.frame = wait_for("the main window", lambda: showing(find(self.app, "frame")))
        self.window = wait_for("the main window mapped", lambda: self.toplevels()[0])

    # -- finding things -----------------------------------------------------

    def _find_app(self):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def toplevels(self):
        """The mapped top-level X windows of this process, in stacking order."""
        pid_atom = self.x.intern_atom("_NET_WM_PID")
        found = []
        for window in self.x.screen().root.query_tree().children:
            attrs = window.get_attributes()
            if attrs.map_state != X.IsViewable or attrs.override_redirect:
                continue
            pid = window.get_full_property(pid_atom, X.AnyPropertyType)
            if pid and pid.value[0] == self.process.pid:
                found.append(window)
        return found

    def title_of(self, window):
        """A window's title as the desktop shows it: GTK writes it in UTF-8 to
        _NET_WM_NAME, and to WM_NAME only where Latin-1 can hold it."""
        name = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"),
                                        self.x.intern_atom("UTF8_STRING"))
        if name:
            value = name.value
            return value.decode("utf-8") if isinstance(value, bytes) else value
        return window.get_wm_name()

    def control(self, role, name=None):
        return wait_for("%s %r" % (role, name), lambda: find(self.frame, role, name))

    @property
    def field(self):
        return self.control("text")

    # -- input ----------------------------------------------------------------

    def click(self, node):
        extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", extents.x + extents.width // 2, extents.y + extents.height // 2,
                "click", 1)

    def key(self, *keys, window=None):
        """Keys go to the window under the pointer: there is no window manager."""
        window = window if window is not None else self.window.id
        xdotool("mousemove", "--window", window, 5, 5)
        xdotool("key", "--clearmodifiers", *keys)

    def type_name(self, name, attempts=3):
        """Types into the name field. xdotool types a letter missing from the
        keyboard map by remapping a spare key for a moment; on a busy machine
        the program may read the key after the map is restored and see another
        letter. That is the typing tool's race, not the program's, so a
        mistyped name is typed again."""
        field = self.field
        for attempt in range(attempts):
            self.click(field)
            xdotool("key", "ctrl+a", "BackSpace")
            if name:
                xdotool("type", "--delay", 30, name)
            try:
                wait_for("the name %r in the field" % name,
                         lambda: text_of(field) == name, timeout=5)
                return
            except TimedOut:
                if attempt == attempts - 1:
                    raise TimedOut("typed %r, the field holds %r" % (name, text_of(field)))

    def set_name(self, name):
        """For text that cannot be typed: set it as assistive technology does."""
        field = self.field
        field.queryEditableText().setTextContents(name)
        wait_for("the name in the field", lambda: text_of(field) == name)

    def paste_name(self, text):
        subprocess.run(["xclip", "-selection", "clipboard"], input=text, text=True,
                       check=True)
        self.click(self.field)
        xdotool("key", "ctrl+a", "ctrl+v")
        wait_for("the pasted text in the field", lambda: text_of(self.field))
        return text_of(self.field)

    def set_woman(self, ticked):
        box = self.control("check box", "Žena")
        if box.getState().contains(pyatspi.STATE_CHECKED) != ticked:
            self.click(box)
        wait_for("Žena %s" % ("ticked" if ticked else "unticked"),
                 lambda: box.getState().contains(pyatspi.STATE_CHECKED) == ticked)

    def choose(self, menu, item):
        self.click(self.control("menu", menu))
        entry = wait_for("menu item %r" % item,
                         lambda: showing(find(self.app, "menu item", item)))
        self.click(entry)

    # -- message boxes ----------------------------------------------------------

    def message_box(self):
        """Waits for the one message box and reads it: the caption is its
        X window's title, the message the text of its first label."""
        alert = wait_for("a message box", lambda: showing(find(self.app, "alert")))
        message = wait_for("the box's message",
                           lambda: [l.name for l in find_all(alert, "label") if l.name])[0]
        window = wait_for("the box's window",
                          lambda: [w for w in self.toplevels() if w.id != self.window.id])
        assert len(window) == 1, "more than one box: %r" % [self.title_of(w) for w in window]
        return MessageBox(self.title_of(window[0]), message, window[0].id)

    def dismiss(self, box):
        self.key("Return", window=box.window)
        wait_for("the box to close",
                 lambda: not find(self.app, "alert") and len(self.toplevels()) == 1)

    def press_greet(self):
        self.click(self.control("push button", "Klikni si"))
        box = self.message_box()
        self.dismiss(box)
        return box

    # -- ending -------------------------------------------------------------------

    def request_close(self):
        """What a window manager sends when its close box is pressed."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=self.window, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(message)
        self.x.flush()

    def wait_exit(self, timeout=TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimedOut("Tollaby did not end")

    def close(self):
        stop(self.process)
        self.process.stdout.close()
        self.process.stderr.close()
        self.x.close()
