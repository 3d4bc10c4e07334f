"""The same sources give the same downloads, byte for byte, wherever and
whenever they are built: builds them a second time from a copy of the
sources in another directory, in another environment (VARIATIONS), and
compares the two.

    reproducible.py BUILD_DIR FILE...

FILE names the downloads relative to BUILD_DIR (glob patterns allowed). The
copy is configured as BUILD_DIR was (build type, toolchain, toolkit) and
unsigned: a signature holds its own time and cannot be reproduced. So in a
signed build (TOLLABY_SIGN_PKCS12 set) each signed file is compared with its
signature removed, and what holds a signed file (the zip, the MSI, the bill
of materials) by what it holds, the signed parts unsigned. Where two files
differ, the first member that differs is named."""

import glob
import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

# What a build is configured with that the second one must share.
CONFIGURATION = ("CMAKE_BUILD_TYPE", "CMAKE_TOOLCHAIN_FILE", "TOLLABY_WX_PREFIX")

# How the second build's environment differs from the first's, beside its
# directory: as reprotest varies a build, less what needs root.
FUTURE = "+397d"  # the clock, through libfaketime
VARIATIONS = {
    "TZ": "UTC-14",  # the time zone furthest east
    "LC_ALL": "cs_CZ.UTF-8",
    "LANG": "cs_CZ.UTF-8",
    "LANGUAGE": "cs",
}


def other_umask():
    """Group-writable where the first build's files were not, or the reverse."""
    current = os.umask(0o022)
    os.umask(current)
    return 0o002 if current & 0o020 else 0o022


def cache_of(build):
    """The build's CMake cache: name to value."""
    entries = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        name, _, value = line.partition("=")
        if value and not line.startswith(("#", "//")):
            entries[name.split(":")[0]] = value
    return entries


def copy_sources(source, into):
    """What git has of the tree (committed or not, but not ignored), or
    everything but the build directories where there is no git."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "--cached", "--others",
                             "--exclude-standard", "-z"], capture_output=True)
    if listed.returncode == 0:
        for name in filter(None, listed.stdout.decode().split("\0")):
            if (source / name).is_file():
                (into / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source / name, into / name)
    else:
        shutil.copytree(source, into, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build*", ".git"))


def debian_packages_again(source, into, env, run):
    """The Debian packages, as the build check made them (see
    scripts/lib/debian-package.sh), into INTO/build/package."""
    arch = env.get("TOLLABY_DEB_ARCH") or ""
    lib = into / "src" / "scripts" / "lib"
    run("bash", "-c", 'source "$1/setup.sh" && source "$1/debian-package.sh" && '
        'build_debian_package "$2" "$3"', "build", str(lib), str(into / "build" / "package"),
        arch)
    return into / "build"


def build_again(source, build, into, patterns):
    cache = {k: v for k, v in cache_of(build).items() if k in CONFIGURATION}
    toolchain = cache.get("CMAKE_TOOLCHAIN_FILE")
    if toolchain:
        cache["CMAKE_TOOLCHAIN_FILE"] = str(into / "src" / os.path.relpath(toolchain, source))
    copy_sources(source, into / "src")
    env = {k: v for k, v in os.environ.items() if not k.startswith("TOLLABY_SIGN_")}
    env.update(VARIATIONS)
    umask = other_umask()
    print("built again in %s: umask %04o, the clock %s, %s" % (
        into, umask, FUTURE, ", ".join("%s=%s" % item for item in VARIATIONS.items())))

    def run(*command):
        subprocess.run(("faketime", "-f", FUTURE) + command, env=env, check=True,
                       stdout=subprocess.DEVNULL, preexec_fn=lambda: os.umask(umask))
    if any(pattern.endswith(".deb") for pattern in patterns):
        return debian_packages_again(source, into, env, run)
    # The Windows downloads are made by the build itself.
    run("cmake", "-S", str(into / "src"), "-B", str(into / "build"), "-DBUILD_TESTING=OFF",
        *["-D%s=%s" % item for item in cache.items()])
    run("cmake", "--build", str(into / "build"), "--parallel", str(os.cpu_count()))
    return into / "build"


def ar_members(data):
    """The members of an ar archive (a .deb) by name."""
    members, offset = {}, 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
        members[name] = (header, data[offset + 60:offset + 60 + size])
        offset += 60 + size + size % 2
    return members


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: (repr((info.date_time, info.extra, info.external_attr)),
                                archive.read(info)) for info in archive.infolist()}


def first_difference(path, a, b):
    """Where two versions of a file first differ, in words."""
    members = {".deb": ar_members, ".zip": zip_members}.get(path.suffix)
    if members:
        difference = compared_members(members(a), members(b))
        if difference:
            return difference
    offset = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return "byte 0x%x of %d and %d bytes" % (offset, len(a), len(b))


def unsigned(data, suffix):
    """A signed program or installer as it was before it was signed."""
    with tempfile.TemporaryDirectory(prefix="tollaby-unsigned-") as scratch:
        signed, plain = (pathlib.Path(scratch) / (name + suffix) for name in ("signed", "plain"))
        signed.write_bytes(data)
        subprocess.run(["osslsigncode", "remove-signature", "-in", str(signed),
                        "-out", str(plain)], check=True, capture_output=True)
        return plain.read_bytes()


def msi_contents(data, signed):
    """An installer's tables and files, as far as a signature leaves them
    comparable: the summary (whose package code is made from the inputs,
    the signed program among them) and the program's rows in the File and
    hash tables (which give its size) are set aside, and a signed program
    is taken unsigned."""
    contents = {}
    with tempfile.TemporaryDirectory(prefix="tollaby-msi-") as scratch:
        msi = pathlib.Path(scratch) / "package.msi"
        msi.write_bytes(data)
        tables = subprocess.run(["msiinfo", "tables", str(msi)], check=True,
                                capture_output=True, text=True).stdout.split()
        for table in tables:
            rows = subprocess.run(["msiinfo", "export", str(msi), table], check=True,
                                  capture_output=True).stdout.splitlines()
            if table == "_SummaryInformation":
                continue
            if table in ("File", "MsiFileHash"):
                rows = [row for row in rows if not row.startswith(b"TollabyExe\t")]
            contents["table " + table] = ("", b"\n".join(rows))
        files = pathlib.Path(scratch) / "files"
        subprocess.run(["msiextract", "-C", str(files), str(msi)], check=True,
                       capture_output=True)
        for path in sorted(p for p in files.rglob("*") if p.is_file()):
            content = path.read_bytes()
            if signed and path.suffix == ".exe":  # only the first build's
                content = unsigned(content, ".exe")
            contents["file " + str(path.relative_to(files))] = ("", content)
    return contents


def without_download_hashes(data):
    """A bill of materials less the hashes of Tollaby's own files, which
    hash them signed, and its serial number, made from everything in it."""
    bom = json.loads(data)
    bom.pop("serialNumber", None)
    tollaby = bom["metadata"]["component"]
    tollaby.pop("hashes", None)
    for reference in tollaby.get("externalReferences", []):
        reference.pop("hashes", None)
    return json.dumps(bom, sort_keys=True).encode()


def compared_signed(path, a, b):
    """Two versions of a file of a signed build (a) and an unsigned one (b),
    as equal as signing leaves them: None if they are, else where not."""
    if path.suffix == ".exe":
        a = unsigned(a, ".exe")
    elif path.suffix == ".zip":
        ma, mb = zip_members(a), zip_members(b)
        ma = {name: (header, unsigned(content, ".exe") if name.endswith(".exe") else content)
              for name, (header, content) in ma.items()}
        return compared_members(ma, mb)
    elif path.suffix == ".msi":
        return compared_members(msi_contents(a, True), msi_contents(b, False))
    elif path.suffix == ".json":
        a, b = without_download_hashes(a), without_download_hashes(b)
    return None if a == b else first_difference(path, a, b)


def compared_members(ma, mb):
    if list(ma) != list(mb):
        return "members %s against %s" % (list(ma), list(mb))
    for name in ma:
        if ma[name] != mb[name]:
            what = "header" if ma[name][0] != mb[name][0] else "contents"
            return "member %s: its %s" % (name, what)
    return None


def main(build, patterns):
    build = pathlib.Path(build).resolve()
    source = pathlib.Path(cache_of(build)["CMAKE_HOME_DIRECTORY"])
    signed = bool(os.environ.get("TOLLABY_SIGN_PKCS12"))
    if signed:
        print("a signed build: signed files are compared with their signatures removed")
    with tempfile.TemporaryDirectory(prefix="tollaby-again-") as scratch:
        again = build_again(source, build, pathlib.Path(scratch), patterns)
        failed = False
        for pattern in patterns:
            found = sorted(glob.glob(str(build / pattern)))
            if not found:
                print("FAIL: nothing matches %s in %s" % (pattern, build))
                failed = True
            for first in map(pathlib.Path, found):
                second = again / first.relative_to(build)
                a, b = first.read_bytes(), second.read_bytes() if second.exists() else b""
                digest = hashlib.sha256(a).hexdigest()[:16]
                if a == b:
                    difference = None
                elif signed:
                    difference = compared_signed(first, a, b)
                else:
                    difference = first_difference(first, a, b)
                if difference:
                    print("DIFFERENT %s  %s: %s" % (digest, first.relative_to(build), difference))
                    failed = True
                else:
                    print("same      %s  %s" % (digest, first.relative_to(build)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
