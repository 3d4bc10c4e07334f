"""The accessibility tree as a screen reader reads it on Linux (AT-SPI):
finding a program's nodes by role and name, what a node says, and the whole
tree written out for a case that failed."""

import subprocess

import pyatspi

# The roles the table names, by what they are (AT-SPI's role numbers), in
# the table's words: the names AT-SPI prints for them change between its
# releases (a push button is "button" from at-spi2-core 2.56 on).
ROLES = {
    pyatspi.ROLE_ALERT: "alert",
    pyatspi.ROLE_CHECK_BOX: "check box",
    pyatspi.ROLE_FRAME: "frame",
    pyatspi.ROLE_LABEL: "label",
    pyatspi.ROLE_MENU: "menu",
    pyatspi.ROLE_MENU_BAR: "menu bar",
    pyatspi.ROLE_MENU_ITEM: "menu item",
    pyatspi.ROLE_PUSH_BUTTON: "push button",
    pyatspi.ROLE_STATUS_BAR: "status bar",
    pyatspi.ROLE_TEXT: "text",
}
# The roles of what the window holds for its user, in the order a screen
# reader meets them: not the menus, the status bar or the title bar.
CONTROL_ROLES = ("label", "push button", "check box", "text")


def role_of(node):
    """The node's role in the table's words; any other role by the name
    AT-SPI gives it."""
    role = node.getRole()
    return ROLES.get(role) or node.getRoleName()


def walk(node, prune=lambda node: False):
    """The node and its subtree, depth first, in the order a screen reader
    meets them; a pruned node's children are left out."""
    yield node
    if not prune(node):
        for child in node:
            if child is not None:
                yield from walk(child, prune)


def find(node, role, name=None):
    """The first node in the subtree with this role (and name)."""
    return next((n for n in walk(node)
                 if role_of(n) == role and (name is None or n.name == name)), None)


def showing(node):
    """The node, if it is on screen now."""
    return node if node and node.getState().contains(pyatspi.STATE_SHOWING) else None


def find_state(node, state):
    """The first node in the subtree in this state."""
    return next((n for n in walk(node) if n.getState().contains(state)), None)


def find_all(node, role):
    return [n for n in walk(node) if role_of(n) == role]


def title_bar_of(frame):
    """The title bar, where GTK draws it itself (GNOME on Wayland): the part
    of the window beside the one that holds the menu bar; None where the
    desktop draws it."""
    parts = [c for c in frame if c is not None]
    if len(parts) < 2:
        return None
    return next((p for p in parts if not find(p, "menu bar")), None)


def controls_of(frame):
    """The window's controls, in the order a screen reader meets them."""
    title_bar = title_bar_of(frame)
    return [n for n in walk(frame, prune=lambda n: role_of(n) in ("menu bar", "status bar")
                            or n == title_bar)
            if role_of(n) in CONTROL_ROLES]


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def relation_targets(node, relation):
    return [r.getTarget(i) for r in node.getRelationSet()
            if r.getRelationType() == relation for i in range(r.getNTargets())]


def heard_name(node):
    """The name a screen reader announces: the node's own, or for a field,
    which has none, its prompt's, through the "labelled by" relation (where
    the prompt says it labels the field too)."""
    if node.name:
        return node.name
    prompts = [p for p in relation_targets(node, pyatspi.RELATION_LABELLED_BY)
               if node in relation_targets(p, pyatspi.RELATION_LABEL_FOR)]
    return " ".join(p.name for p in prompts)


def named_controls(frame):
    """The window's controls, as "role 'name'": what was there."""
    return ", ".join("%s %r" % (role_of(c), text_of(c) if role_of(c) == "text" else c.name)
                     for c in controls_of(frame)) or "no control"


def written_out(node, depth=0):
    """The subtree as a screen reader reads it, a node a line: its role,
    its name, its text where it has one, and its states."""
    try:
        states = sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
        line = "%s%s %r" % ("  " * depth, role_of(node), node.name)
        if role_of(node) == "text":
            line += " holding %r" % text_of(node)
        lines = [line + " [%s]" % ", ".join(states)]
        for child in node:
            if child is not None:
                lines.append(written_out(child, depth + 1))
    except Exception as raised:  # a node gone while it was read
        return "%s(gone: %s)" % ("  " * depth, raised)
    return "\n".join(lines)


def accessibility_bus():
    """The address of the accessibility bus, from the session bus."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                            "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                           check=True, capture_output=True, text=True).stdout
    return reply.strip()
