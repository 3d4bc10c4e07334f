"""What every Linux display session (x11_session, sway_session,
gnome_session) offers the Linux program object: the program's windows on
it, input to them, and what the desktop reads from a window. What a session
cannot show says so (Unobservable) with the reason."""

from seam import Unobservable


class Window:
    """A mapped top-level window: its handle on the display system, its title
    as the desktop shows it, and the name the desktop shell matches with an
    application's entry (the WM_CLASS instance on X11, the app_id on
    Wayland)."""

    def __init__(self, handle, title, app_id):
        self.handle = handle
        self.title = title
        self.app_id = app_id

    def __repr__(self):
        return "Window(%r, %r, %r)" % (self.handle, self.title, self.app_id)


def keysym(character):
    """The X keysym of a character: Latin-1's are their code points, the
    rest Unicode keysyms."""
    point = ord(character)
    return point if point < 0x100 else 0x1000000 + point


class Session:
    # Its name, in what it says it cannot show.
    name = None
    # Whether a pointer clicks here (else a click is focusing the control
    # and pressing it with the keyboard).
    pointer = False
    # Why what a window asks of the desktop cannot all be read, or None.
    unread_abilities = None

    def cannot(self, what):
        raise Unobservable("%s: %s" % (self.name, what))

    def can_type(self, text):
        """Whether this session's keyboard has keys for the text."""
        return True

    def toplevels(self, pid):
        """The mapped top-level windows of this process, as Windows."""
        raise NotImplementedError

    def click(self, node):
        """A click on the accessible node, as a hand clicks it."""
        raise NotImplementedError

    def key(self, window, *keys):
        """Keys pressed ("alt+F4") to the window."""
        raise NotImplementedError

    def type(self, text):
        """Text typed where the keyboard's focus is."""
        raise NotImplementedError

    def copy(self, text):
        """The text put on the clipboard."""
        raise NotImplementedError

    def request_close(self, window):
        """What the desktop sends when the window's close box is pressed."""
        raise NotImplementedError

    def abilities(self, window):
        """{ability: bool} of what the window asks the desktop to offer."""
        return {}

    def above(self, window):
        """Whether the window asks to be kept above every other (None:
        unread here)."""
        return None

    def icons(self, window):
        """The window's own icon, {(width, height): RGBA}."""
        self.cannot("no window carries an icon of its own")

    def pixels(self, extents, margin):
        """The screen's colours around a control, MARGIN pixels beyond it:
        a function (x, y) -> (r, g, b)."""
        self.cannot("the tests read the screen's pixels on X11")

    def entry_found(self, window):
        """The desktop entry the shell found for the window."""
        self.cannot("no shell here shows windows by their entries")

    def maximize_and_restore(self, window):
        """(before, maximised, restored): the window's sizes."""
        self.cannot("no window manager here maximises windows")

    def shrink(self, window):
        """The window's size, shrunk from the keyboard as far as it goes."""
        self.cannot("no window manager here resizes windows")

    def screenshot(self, path):
        """The display as it shows now, as a PNG at PATH."""
        self.cannot("no screenshot is taken here")

    def close(self):
        pass


class WaylandSession(Session):
    """What any Wayland compositor keeps from its clients: a window has no
    icon of its own, and no client reads another's pixels."""

    def icons(self, window):
        self.cannot("a Wayland window has no icon of its own: the compositor shows"
                    " its entry's, found by its application id")

    def pixels(self, extents, margin):
        self.cannot("the tests read the screen's pixels on X11")
