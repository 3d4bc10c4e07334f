"""The toolkit a Windows download is built on keeps nothing of the machine or
the day it was built, so that anyone building the same commit on any day
gets the same bytes:

    check_toolkit.py PREFIX EXE [TARGET]

- no library in PREFIX, and not EXE, holds the path of the toolkit cache or
  the day the library was built (as the compiler's __DATE__, as YYYYMMDD or
  as YYYY-MM-DD), in narrow or in wide (UTF-16) characters; a date the
  sources themselves hold (a translation's revision date) is not one;
- with TARGET: the image libraries for TARGET, built once more from the same
  sources in another cache, under a clock 400 days on, are the same bytes as
  those in PREFIX. That build runs again only when what goes into it (the
  sources, the recipes, the compiler) or the libraries in PREFIX change."""

import datetime
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

PREFIX, EXE = (pathlib.Path(arg).resolve() for arg in sys.argv[1:3])
TARGET = sys.argv[3] if len(sys.argv) > 3 else None
CACHE = PREFIX.parent
SOURCES = pathlib.Path(__file__).resolve().parents[2]
SCRIPTS = SOURCES / "scripts" / "lib"
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "harness"))
import unless_passed  # noqa: E402


def spellings(text):
    return [text.encode(), text.encode("utf-16-le")]


def day_of(path):
    """The build day as a program could have baked it in."""
    day = datetime.datetime.fromtimestamp(path.stat().st_mtime)
    return [day.strftime("%b ") + ("%2d" % day.day) + day.strftime(" %Y"),
            day.strftime("%Y%m%d"), day.strftime("%Y-%m-%d")]


def written_in_the_sources():
    """What the program carries of its sources that may read as a day: the
    dates in its translations' headers, which gettext's tools and the
    translator write."""
    return [line.strip('"').replace("\\n", "").encode()
            for po in sorted((SOURCES / "po").glob("*.po"))
            for line in po.read_text(encoding="utf-8").splitlines()
            if line.startswith(('"PO-Revision-Date: ', '"POT-Creation-Date: '))]


class Traces(unittest.TestCase):
    def assertNoTrace(self, path, traces, written=()):
        data = path.read_bytes()
        for text in written:
            data = data.replace(text, b"")
        for trace in traces:
            for spelling in spellings(trace):
                self.assertFalse(spelling in data, "%s holds %r" % (path.name, spelling))

    def test_no_library_holds_the_cache_path_or_its_build_day(self):
        libraries = sorted(PREFIX.glob("lib/*.a"))
        self.assertTrue(libraries, PREFIX)
        for library in libraries:
            with self.subTest(library.name):
                self.assertNoTrace(library, [str(CACHE)] + day_of(library))

    def test_the_program_holds_neither(self):
        toolkit_day = day_of(next(PREFIX.glob("lib/libwx_baseu-*.a")))
        self.assertNoTrace(EXE, [str(CACHE)] + toolkit_day + day_of(EXE),
                           written_in_the_sources())


@unittest.skipUnless(TARGET, "no target to build the image libraries for")
class ImageLibraries(unittest.TestCase):
    def test_built_again_another_day_elsewhere_are_the_same(self):
        stamps, name = CACHE / "passed", "windows.toolkit-images-" + TARGET
        key = unless_passed.key_of(
            files=[CACHE / "src", SCRIPTS / "setup.sh", SCRIPTS / "toolkit.sh", __file__]
            + sorted(PREFIX.glob("lib/*.a")),
            commands=["%s-gcc-posix --version" % TARGET, "dpkg-query -W faketime"])
        when = unless_passed.passed(stamps, name, key)
        if when:
            self.skipTest("built again at %s from the same sources with the same compiler,"
                          " and the same bytes then" % when)
        self.build_again_and_compare()
        unless_passed.record(stamps, name, key)

    def build_again_and_compare(self):
        with tempfile.TemporaryDirectory(prefix="tollaby-images-") as cache:
            # The sources and the archive's index as the real cache has them:
            # nothing is downloaded.
            for shared in ("src", "apt"):
                os.symlink(CACHE / shared, pathlib.Path(cache) / shared)
            built = subprocess.run(
                ["faketime", "-f", "+400d", "bash", "-c",
                 'source "$0/setup.sh" && source "$0/toolkit.sh" && image_libraries "$1"',
                 SCRIPTS, TARGET],
                # FAKE_UTIME: without it libfaketime makes "touch this file
                # now" fail, and dpkg-source, which does that, could not
                # apply the sources' patches.
                env={**os.environ, "TOLLABY_WINDOWS_CACHE": cache, "FAKE_UTIME": "1"},
                capture_output=True, text=True)
            self.assertEqual(built.returncode, 0, built.stderr)
            again = pathlib.Path(built.stdout.strip())
            libraries = sorted(again.glob("lib/*.a"))
            self.assertTrue(libraries, built.stderr)
            # No subtests: a failure must end the test before it is recorded
            # as passed.
            differing = [library.name for library in libraries
                         if library.read_bytes() != (PREFIX / "lib" / library.name).read_bytes()]
            self.assertEqual(differing, [], "differ when built again")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
