"""The Windows downloads say what is inside them: the zip's
THIRD-PARTY-NOTICES.txt names exactly what the linker put into tollaby.exe
(read from the link map, both ways), each part with its licence and
copyright lines, and the bill of materials beside the downloads matches the
notices and the downloads and is valid CycloneDX 1.5 to the CycloneDX
project's own validator.

    check_notices.py BUILD_DIR

Environment: NODE_PATH, where @cyclonedx/cyclonedx-library is installed."""

import glob
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import unittest
import zipfile

BUILD = pathlib.Path(sys.argv.pop(1)) if __name__ == "__main__" else None
RULE = "-" * 76
IJG = "This software is based in part on the work of the Independent JPEG Group."


def one(pattern):
    found = glob.glob(str(BUILD / pattern))
    assert len(found) == 1, "%s: %s" % (pattern, found)
    return pathlib.Path(found[0])


def linked():
    """What the linker took from outside the program's own build: the
    archives it pulled members from and the objects it loaded, by name."""
    text = (BUILD / "tollaby.map").read_text(errors="replace")
    members = text.split("Archive member included to satisfy reference by file (symbol)")[1]
    members = members.split("\nDiscarded input sections")[0]
    archives = re.findall(r"^(/\S+\.a)\(", members, re.MULTILINE)
    objects = re.findall(r"^LOAD (/\S+\.o)$", text, re.MULTILINE)
    return {os.path.basename(path) for path in archives + objects}


def from_zip(name):
    with zipfile.ZipFile(one("package/*.zip")) as archive:
        return archive.read(next(n for n in archive.namelist() if n.endswith("/" + name)))


def sections(notices):
    """Each part's heading ("name version") and its text."""
    parts = re.split(r"^%s\r\n(.+)\r\n%s\r\n" % (RULE, RULE), notices, flags=re.MULTILINE)
    return dict(zip(parts[1::2], parts[2::2]))


class Notices(unittest.TestCase):
    def setUp(self):
        raw = from_zip("THIRD-PARTY-NOTICES.txt")
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), "a bare LF")
        self.notices = raw.decode("utf-8")
        self.sections = sections(self.notices)

    def test_name_exactly_what_is_linked(self):
        noticed = set()
        for heading, text in self.sections.items():
            files = re.search(r"^Linked: (.+)\r$", text, re.MULTILINE)
            self.assertTrue(files, heading + " names nothing it gave")
            noticed |= set(files.group(1).split(", "))
        self.assertEqual(sorted(linked() - noticed), [], "linked, with no notice")
        self.assertEqual(sorted(noticed - linked()), [], "noticed, but not linked")

    def test_each_part_has_its_licence_copyright_and_source(self):
        self.assertIn("wxWidgets", " ".join(self.sections))
        for heading, text in self.sections.items():
            self.assertRegex(text, r"(?m)^Licence \(SPDX\): \S", heading)
            self.assertRegex(text, r"(?m)^Debian source package: \S+ \S+\r$", heading)
            self.assertRegex(text, r"(?m)^Source: \S+\.tar\.\S+ \(SHA-256 [0-9a-f]{64}\)\r$",
                             heading)
            self.assertRegex(text, r"(?mi)^\W*copyright\b", heading)

    def test_the_independent_jpeg_group_is_credited(self):
        jpeg = [text for heading, text in self.sections.items()
                if heading.startswith("libjpeg-turbo ")]
        self.assertEqual(len(jpeg), 1, "libjpeg-turbo is linked into every build")
        self.assertIn(IJG, jpeg[0])
        self.assertIn(IJG, self.notices.split(RULE)[0], "said where a reader starts")

    def test_no_path_of_the_build_machine(self):
        for path in (BUILD, pathlib.Path.home(), pathlib.Path("/tmp")):
            self.assertNotIn(str(path.resolve()) + "/", self.notices)


class BillOfMaterials(unittest.TestCase):
    def setUp(self):
        self.path = one("package/*.cdx.json")
        self.bom = json.loads(self.path.read_text())

    def test_names_what_the_notices_name(self):
        notices = sections(from_zip("THIRD-PARTY-NOTICES.txt").decode("utf-8"))
        self.assertEqual(sorted("%s %s" % (c["name"], c["version"])
                                for c in self.bom["components"]), sorted(notices))
        for component in self.bom["components"]:
            self.assertTrue(component["purl"].startswith("pkg:deb/debian/"), component["purl"])
            sources = [r for r in component["externalReferences"]
                       if r["type"] == "distribution"]
            self.assertTrue(sources, component["name"] + " has no source tarball")
            for reference in sources:
                self.assertRegex(reference["hashes"][0]["content"], "^[0-9a-f]{64}$")

    def test_hashes_are_the_downloads(self):
        tollaby = self.bom["metadata"]["component"]
        self.assertEqual(tollaby["hashes"][0]["content"],
                         hashlib.sha256(from_zip("tollaby.exe")).hexdigest())
        downloads = {r["url"]: r["hashes"][0]["content"]
                     for r in tollaby["externalReferences"] if r["type"] == "distribution"}
        files = [one("package/*.zip"), one("package/*.msi")]
        self.assertEqual(downloads, {f.name: hashlib.sha256(f.read_bytes()).hexdigest()
                                     for f in files})

    def test_is_valid_cyclonedx(self):
        validator = pathlib.Path(__file__).parent / "cyclonedx" / "validate.js"
        result = subprocess.run(["node", str(validator), str(self.path)],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout.strip()), (0, "valid"),
                         result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
