"""Writes what tollaby.exe owes the software linked into it: the notices its
licences ask a binary to carry, and the same components for the bill of
materials. Both come from the linker's map of the program, so that what is
listed is exactly what was linked.

    notices.py MAP PREFIX TITLE NOTICES COMPONENTS

MAP is the link map (ld -Map). PREFIX is the toolkit's prefix, whose
share/sources/<source>/ holds, for each Debian source package built into it,
its .dsc, its copyright file and the archives it gave (libraries); for the
toolchain's source packages the .dsc alone. Whatever else was linked comes
from an installed Debian package (the MinGW-w64 and GCC runtimes), found
with dpkg. Relative paths in the map are the program's own objects.

NOTICES gets a text with Windows line ends; COMPONENTS a JSON list for
sbom.py. A linked file that belongs to no known component is an error."""

import json
import os
import pathlib
import re
import subprocess
import sys

# How each source package is known, and its licence as an SPDX expression.
# A source package linked but not here stops the build: its licence must be
# read before it ships.
KNOWN = {
    "wxwidgets3.2": ("wxWidgets", "LGPL-2.0-or-later WITH WxWindows-exception-3.1"),
    "wxwidgets3.0": ("wxWidgets", "LGPL-2.0-or-later WITH WxWindows-exception-3.1"),
    "libpng1.6": ("libpng", "libpng-2.0"),
    "libjpeg-turbo": ("libjpeg-turbo", "IJG AND BSD-3-Clause AND Zlib"),
    "tiff": ("LibTIFF", "libtiff"),
    "zlib": ("zlib", "Zlib"),
    "mingw-w64": ("MinGW-w64 runtime", "ZPL-2.1 AND MIT AND BSD-3-Clause"),
    "gcc-mingw-w64": ("GCC runtime libraries",
                      "GPL-3.0-or-later WITH GCC-exception-3.1"),
}
# What the IJG licence asks of a program shipped without its source.
IJG = "This software is based in part on the work of the Independent JPEG Group."


def linked_files(link_map):
    """The archives that gave at least one member, and the objects loaded
    whole, as the map names them."""
    text = link_map.read_text(errors="replace")
    archives = set(re.findall(r"^(\S+\.a)\(", text.split("\nDiscarded input sections")[0],
                              re.MULTILINE))
    objects = set(re.findall(r"^LOAD (\S+\.o(?:bj)?)$", text, re.MULTILINE))
    return archives | objects


def dsc_fields(path):
    """The version and the tarballs' SHA-256 from a .dsc."""
    text = path.read_text(errors="replace")
    version = re.search(r"^Version: (.+)$", text, re.MULTILINE).group(1).strip()
    checksums = re.search(r"^Checksums-Sha256:\n((?: .+\n?)+)", text, re.MULTILINE)
    tarballs = []
    for line in checksums.group(1).splitlines():
        sha256, _, name = line.split()
        if ".tar." in name and not name.endswith(".asc"):
            tarballs.append({"name": name, "sha256": sha256})
    return version, tarballs


def component(source, prefix, copyright_file):
    if source not in KNOWN:
        sys.exit("notices.py: %s is linked, but its licence is not known here" % source)
    dsc = prefix / "share" / "sources" / source / (source + ".dsc")
    if not dsc.exists():
        sys.exit("notices.py: no record of the source of %s in %s" % (source, prefix))
    version, tarballs = dsc_fields(dsc)
    name, licence = KNOWN[source]
    return {"name": name, "source": source, "version": version, "licence": licence,
            "tarballs": tarballs, "copyright": copyright_file, "files": set()}


def owner_package(path):
    for candidate in (os.path.normpath(path), os.path.realpath(path)):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0].split(",")[0].strip()
    sys.exit("notices.py: %s is linked but belongs to no package" % path)


def components_of(files, prefix):
    records = prefix / "share" / "sources"
    library_source = {}
    for listing in records.glob("*/libraries"):
        for name in listing.read_text().split():
            if library_source.get(name, listing.parent.name) != listing.parent.name:
                sys.exit("notices.py: %s is named by both %s and %s in %s"
                         % (name, library_source[name], listing.parent.name, records))
            library_source[name] = listing.parent.name
    found = {}
    for path in sorted(files):
        if not os.path.isabs(path):
            continue  # the program's own objects
        base = os.path.basename(path)
        if os.path.realpath(path).startswith(os.path.realpath(prefix) + os.sep):
            if base not in library_source:
                sys.exit("notices.py: %s is linked but no source gave it" % path)
            source = library_source[base]
            copyright_file = records / source / "copyright"
        else:
            package = owner_package(path)
            source = subprocess.run(
                ["dpkg-query", "-W", "-f=${source:Package}", package],
                capture_output=True, text=True, check=True).stdout
            copyright_file = pathlib.Path("/usr/share/doc") / package / "copyright"
        if source not in found:
            found[source] = component(source, prefix, copyright_file)
        found[source]["files"].add(base)
    return sorted(found.values(), key=lambda c: (c["name"].lower(), c["source"]))


def notices_text(title, components):
    rule = "-" * 76
    lines = ["Third-party software in %s" % title, "=" * len("Third-party software in " + title),
             "",
             "tollaby.exe is Tollaby's own code (MIT licence, see LICENSE.txt) linked",
             "together with the software below. Each part was built from the Debian",
             "source package named, and comes under the licence and copyright notices",
             "that Debian's copyright file for that package gives, reproduced here.",
             "Its source is in Debian's archive (apt-get source PACKAGE=VERSION) as",
             "the files named, with their SHA-256 sums.",
             ""]
    if any(c["source"] == "libjpeg-turbo" for c in components):
        lines += [IJG, ""]
    lines += ["  %s %s" % (c["name"], c["version"]) for c in components]
    for c in components:
        lines += ["", rule, "%s %s" % (c["name"], c["version"]), rule,
                  "Debian source package: %s %s" % (c["source"], c["version"])]
        lines += ["Source: %s (SHA-256 %s)" % (t["name"], t["sha256"]) for t in c["tarballs"]]
        lines += ["Licence (SPDX): %s" % c["licence"],
                  "Linked: %s" % ", ".join(sorted(c["files"])), ""]
        if c["source"] == "libjpeg-turbo":
            lines += [IJG, ""]
        lines += pathlib.Path(c["copyright"]).read_text(errors="replace").rstrip().splitlines()
    return "\r\n".join(line.rstrip() for line in lines) + "\r\n"


def main(link_map, prefix, title, notices, components_json):
    prefix = pathlib.Path(prefix)
    components = components_of(linked_files(pathlib.Path(link_map)), prefix)
    pathlib.Path(notices).write_bytes(notices_text(title, components).encode("utf-8"))
    for c in components:
        c["files"] = sorted(c["files"])
        del c["copyright"]
    pathlib.Path(components_json).write_text(json.dumps(components, indent=1) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    main(*sys.argv[1:])
