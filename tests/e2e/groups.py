"""The end-to-end table's groups, read from the table itself (e2e_tests.py,
without running it: nothing it imports need be there), for the build and
for the lint group.
    groups.py TABLE                 every group, in the table's order
    groups.py TABLE gnome           those that also run under GNOME Shell
    groups.py TABLE arm64           those that also run on arm64
    groups.py TABLE --check [DOC]   fails where a class with cases is no
                                    group (a case the build would never
                                    run), or where DOC's table of groups
                                    differs from the table's"""

import ast
import re
import sys


def read(path):
    """[(group, its ALSO)] and the names of the classes that hold cases but
    are no group."""
    tree = ast.parse(open(path, encoding="utf-8").read(), path)
    groups, strays = [], []
    bases = {"ProgramTest"}
    for node in tree.body:
        if not isinstance(node, ast.ClassDef):
            continue
        named = {b.id for b in node.bases if isinstance(b, ast.Name)}
        cases = any(isinstance(n, ast.FunctionDef) and n.name.startswith("test")
                    for n in node.body)
        if named & bases and node.name != "ProgramTest":
            also = ()
            for statement in node.body:
                if (isinstance(statement, ast.Assign) and len(statement.targets) == 1
                        and getattr(statement.targets[0], "id", None) == "ALSO"):
                    also = ast.literal_eval(statement.value)
            groups.append((node.name, tuple(also)))
        elif cases:
            strays.append(node.name)
    return groups, strays


def documented(path):
    """The groups a doc's table names: its rows that start with a group's
    name in lower case, as `window`."""
    rows = re.findall(r"^\| `([a-z]+)` \|", open(path, encoding="utf-8").read(), re.M)
    return rows


def main(argv):
    groups, strays = read(argv[1])
    if len(argv) > 2 and argv[2] == "--check":
        failed = False
        for name in strays:
            print("%s: class %s holds cases but is no group (no ProgramTest): the build"
                  " never runs it" % (argv[1], name))
            failed = True
        if len(argv) > 3:
            listed = documented(argv[3])
            names = [name.lower() for name, _ in groups]
            if sorted(listed) != sorted(names):
                print("%s lists the groups %s; the table has %s" % (argv[3], listed, names))
                failed = True
        return 1 if failed else 0
    wanted = argv[2] if len(argv) > 2 else None
    print(";".join(name for name, also in groups if wanted is None or wanted in also))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
