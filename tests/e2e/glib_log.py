"""What a GTK program says through GLib's log, read as the Linux backend
reads it: every critical and warning fails the case that was running, but
for those below, which GTK and its accessibility bridge say in every GTK 3
program and a case forgives with the reason."""

import re

# A problem said through GLib's log: "(tollaby:123): Gtk-CRITICAL **: ...".
GLIB_PROBLEM = re.compile(r"^\(.*?:\d+\): [\w-]+-(CRITICAL|WARNING) \*\*: .*$", re.M)

# What the accessibility bridge (at-spi2-atk: Debian 12's 2.46 and 13's
# 2.56 alike) says when a reader asks for its cache after a box it had
# cached for another reader, now gone, was destroyed: it reads the box's
# freed objects (a use after free, in its GetItems), and what it meets
# there decides which of these it says. A plain GTK 3 program whose box is
# destroyed after use says the same; wxGTK destroys every box once it is
# answered, as the program's boxes are to be.
BRIDGE_CACHE = [
    r"Atk-CRITICAL \*\*: .*atk_state_set_contains_state: assertion 'ATK_IS_STATE_SET",
    r"GLib-GObject-CRITICAL \*\*: .*g_object_unref: assertion 'G_IS_OBJECT",
    r"Gtk-CRITICAL \*\*: .*gtk_container_forall: assertion 'GTK_IS_CONTAINER",
]

# What GTK 3 says when a menu item is pressed through its accessible action
# while its menu is closed (Debian 12's 3.24.38 and 13's 3.24.49 alike): the
# action selects the item in the closed menu, which grabs input for a menu
# that has no window yet, then walks the item's accessible parents up to the
# application's, casting each as a widget's, which the application's is not
# (gtkmenuitemaccessible.c, ensure_menus_unposted). No program can do
# otherwise; the item is pressed all the same.
GTK_MENU_ITEM_ACTION = [
    r"Gdk-CRITICAL \*\*: .*gdk_window_get_window_type: assertion 'GDK_IS_WINDOW \(window\)'",
    r"GLib-GObject-WARNING \*\*: .*invalid cast from 'GtkToplevelAccessible' to 'GtkAccessible'",
    r"Gtk-CRITICAL \*\*: .*gtk_accessible_get_widget: assertion 'GTK_IS_ACCESSIBLE",
]


def problems(said, forgiven):
    """The problems in what the program said that none of the forgiven
    patterns ([(compiled pattern, reason)]) matches."""
    return [m.group(0) for m in GLIB_PROBLEM.finditer(said)
            if not any(p.search(m.group(0)) for p, _ in forgiven)]
