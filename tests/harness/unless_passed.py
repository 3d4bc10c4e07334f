"""Runs a slow check only when something it depends on has changed since it
last passed: the check's result is a function of its inputs, so a second run
on the same inputs could only say the same. The inputs are named on the
command line; their digest, once the check passes, is kept in STAMPS/NAME.

    unless_passed.py [--stamps DIR] NAME [--file PATH]... [--tree DIR]
                     [--commit DIR [--leave-out PREFIX]...]
                     [--command "COMMAND"]... -- CHECK...

--stamps   where the digests are kept (TOLLABY_CACHE, else ~/.cache/tollaby,
           /passed by default)
--file     a file, or every file under a directory, by name (not where it
           is) and content; a pattern (*) stands for the files it matches
--tree     every file git tracks in the checkout DIR, by content (so an
           edit not yet committed counts)
--commit   every file of the commit checked out in DIR (HEAD), by content:
           what a clone of DIR holds, uncommitted edits left out (a check
           that reads a clone is keyed on it)
--leave-out  with --tree or --commit, the files whose path starts so,
           which the check does not read
--command  what a command prints, such as a tool's version

On the same inputs it skips (77) and says when they passed; otherwise it
runs CHECK and ends as CHECK does. Python checks use passed()/record()."""

import argparse
import datetime
import glob
import hashlib
import os
import pathlib
import subprocess
import sys

SKIPPED = 77


def _add_file(digest, path):
    if "*" in str(path):
        for match in sorted(glob.glob(str(path))):
            _add_file(digest, match)
        return
    path = pathlib.Path(path)
    if not path.exists():
        # Missing is an input too: the check says what it makes of that.
        digest.update(b"missing %s\n" % path.name.encode())
        return
    files = sorted(p for p in path.rglob("*") if p.is_file()) if path.is_dir() else [path]
    for file in files:
        # By name, not by where it is: a clone elsewhere has the same inputs.
        name = file.relative_to(path) if path.is_dir() else file.name
        digest.update(b"file %s\n" % str(name).encode())
        digest.update(file.read_bytes())


def _add_tree(digest, checkout, left_out):
    listed = subprocess.run(["git", "-C", str(checkout), "ls-files", "-z"],
                            check=True, capture_output=True).stdout
    for name in sorted(listed.split(b"\0")):
        path = pathlib.Path(checkout) / name.decode()
        if name and path.is_file() and not name.decode().startswith(tuple(left_out)):
            digest.update(b"tracked %s\n" % name)
            digest.update(path.read_bytes())


def _add_commit(digest, checkout, left_out):
    listed = subprocess.run(["git", "-C", str(checkout), "ls-tree", "-r", "-z", "HEAD"],
                            check=True, capture_output=True).stdout
    for entry in sorted(listed.split(b"\0")):
        if not entry:
            continue
        meta, name = entry.split(b"\t", 1)
        if not name.decode().startswith(tuple(left_out)):
            digest.update(b"committed %s %s\n" % (name, meta.split()[2]))


def _uncommitted(checkout, left_out):
    """The files that differ from the commit, edited or new, less those left
    out: a clone of the commit has none of these changes."""
    names = []
    for command in (["diff", "--name-only", "-z", "HEAD"],
                    ["ls-files", "--others", "--exclude-standard", "-z"]):
        listed = subprocess.run(["git", "-C", str(checkout)] + command,
                                check=True, capture_output=True, text=True).stdout
        names += [n for n in listed.split("\0") if n and not n.startswith(tuple(left_out))]
    return names


def _read_digest(files, trees, commits=(), left_out=()):
    """The digest of what the check reads."""
    digest = hashlib.sha256()
    for file in files:
        _add_file(digest, file)
    for tree in trees:
        _add_tree(digest, tree, left_out)
    for commit in commits:
        _add_commit(digest, commit, left_out)
    return digest.hexdigest()


def _key(read, commands):
    digest = hashlib.sha256(read.encode())
    for command in commands:
        digest.update(b"command %s\n" % command.encode())
        digest.update(subprocess.run(command, shell=True, check=True, capture_output=True).stdout)
    return digest.hexdigest()


def key_of(files=(), trees=(), commands=()):
    return _key(_read_digest(files, trees), commands)


def passed(stamps, name, key):
    """When the check last passed on these inputs, or None."""
    stamp = pathlib.Path(stamps) / name
    try:
        recorded, when = stamp.read_text().split()
    except (OSError, ValueError):
        return None
    return when if recorded == key else None


def record(stamps, name, key):
    stamps = pathlib.Path(stamps)
    stamps.mkdir(parents=True, exist_ok=True)
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%MZ")
    (stamps / (name + ".new")).write_text("%s %s\n" % (key, when))
    (stamps / (name + ".new")).replace(stamps / name)


def default_stamps():
    cache = os.environ.get("TOLLABY_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tollaby")
    return os.path.join(cache, "passed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stamps", default=default_stamps())
    parser.add_argument("name")
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--tree", action="append", default=[])
    parser.add_argument("--commit", action="append", default=[])
    parser.add_argument("--leave-out", action="append", default=[])
    parser.add_argument("--command", action="append", default=[])
    parser.add_argument("check", nargs="+")
    options = parser.parse_args()
    for checkout in options.commit:
        changed = _uncommitted(checkout, options.leave_out)
        if changed:
            print("not tested: the uncommitted changes to %s (this check reads a clone of"
                  " the commit)" % ", ".join(changed))
    read = _read_digest(options.file, options.tree, options.commit, options.leave_out)
    when = passed(options.stamps, options.name, _key(read, options.command))
    if when:
        print("skipped: passed on these same inputs at %s (%s in %s); a change to any of"
              " them runs it again" % (when, options.name, options.stamps))
        return SKIPPED
    status = subprocess.run(options.check).returncode
    # What a command lists may be made by the check itself the first time
    # (the clean root it installs into): recorded as it was when the check
    # passed, unless the files it reads changed meanwhile.
    if status == 0 and _read_digest(options.file, options.tree, options.commit,
                                    options.leave_out) == read:
        record(options.stamps, options.name, _key(read, options.command))
    return status


if __name__ == "__main__":
    sys.exit(main())
