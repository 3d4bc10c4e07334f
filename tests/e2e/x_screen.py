"""An X display, as both backends that run on one use it (the X11 session,
and Wine, which draws its windows on the X display): the keyboard and the
pointer as a person's, and the screen's pixels as the eye sees them."""

import subprocess
import time


def xdotool(*args):
    return subprocess.run(("xdotool",) + tuple(str(a) for a in args),
                          check=True, capture_output=True, text=True).stdout.strip()


# The modifiers a chord names ("ctrl+shift+Tab"), as a keyboard's left-hand keys.
MODIFIER_KEYS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}


def x_keycode(screen, name):
    """The keycode of the key that gives this keysym with no modifier held."""
    from Xlib import XK
    keysym = XK.string_to_keysym(name)
    for keycode, index in screen.keysym_to_keycodes(keysym) if keysym else ():
        if index == 0:
            return keycode
    raise ValueError("no key of the keyboard map gives %r by itself" % name)


def x_keys(*chords, hold=0.012):
    """Presses each chord ("F1", "alt+F4", "ctrl+shift+Tab") on the X display
    as a keyboard does: its key by its keycode, with only the modifiers it
    names held down around it (XTEST). xdotool's "key" takes the first
    place in the whole map that gives the key's symbol, with the modifiers
    that place asks for: with xkb-data 2.48 F1 arrived as Alt+F1."""
    from Xlib import X, display as xdisplay
    from Xlib.ext import xtest
    screen = xdisplay.Display()
    try:
        for chord in chords:
            *modifiers, name = chord.split("+")
            keycodes = [x_keycode(screen, MODIFIER_KEYS[m.lower()]) for m in modifiers]
            keycodes.append(x_keycode(screen, name))
            for kind, order in ((X.KeyPress, keycodes), (X.KeyRelease, keycodes[::-1])):
                for keycode in order:
                    xtest.fake_input(screen, kind, keycode)
                    screen.sync()
                    time.sleep(hold)
    finally:
        screen.close()


def screen_colours(display, left, top, width, height, margin=0):
    """The colours an X display shows over that rectangle and MARGIN pixels
    round it: a function (x, y) -> (r, g, b), from the top left corner of
    the whole."""
    from Xlib import X
    left, top, width, height = left - margin, top - margin, width + 2 * margin, height + 2 * margin
    data = display.screen().root.get_image(left, top, width, height, X.ZPixmap,
                                           0xffffffff).data

    def colour(x, y):
        i = (y * width + x) * 4  # 24 bits in 32, blue first
        return data[i + 2], data[i + 1], data[i]
    return colour


def differ(one, other, by):
    return max(abs(a - b) for a, b in zip(one, other)) > by


def outline_share(colour, width, height, margin):
    """The share of the pixels round a control's edge that differ from the
    window beside it: what makes a sighted user see a button, not a label.
    COLOUR covers the control (WIDTH x HEIGHT) and MARGIN pixels round it."""
    window = colour(1, height // 2 + margin)
    last_x, last_y = width + margin - 1, height + margin - 1
    edge = ([(x, margin) for x in range(margin, last_x + 1)]
            + [(x, last_y) for x in range(margin, last_x + 1)]
            + [(margin, y) for y in range(margin, last_y + 1)]
            + [(last_x, y) for y in range(margin, last_y + 1)])
    return sum(1 for x, y in edge if differ(colour(x, y), window, 16)) / len(edge)


def room_beside_the_label(colour, width, height, inset=4):
    """(left, right): the pixels between a control's sides and what is
    written on it, read over the control (WIDTH x HEIGHT) INSET pixels in
    from its edges, past its frame and where its focus is drawn. The
    writing is what stands out from the control's face, its commonest
    colour there."""
    inner = [(x, y) for y in range(inset, height - inset) for x in range(inset, width - inset)]
    counts = {}
    for x, y in inner:
        counts[colour(x, y)] = counts.get(colour(x, y), 0) + 1
    face = max(counts, key=counts.get)
    ink = [x for x, y in inner if differ(colour(x, y), face, 96)]
    if not ink:
        return None
    return min(ink), width - 1 - max(ink)


def screenshot(path):
    """The whole X display ($DISPLAY) as a PNG at PATH."""
    from Xlib import X, display as xdisplay
    import gi
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import GdkPixbuf, GLib
    screen = xdisplay.Display()
    try:
        root = screen.screen().root
        geometry = root.get_geometry()
        width, height = geometry.width, geometry.height
        data = root.get_image(0, 0, width, height, X.ZPixmap, 0xffffffff).data
    finally:
        screen.close()
    rgb = bytearray(width * height * 3)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]  # blue first
    image = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgb)), GdkPixbuf.Colorspace.RGB,
                                            False, 8, width, height, width * 3)
    image.savev(path, "png", [], [])
