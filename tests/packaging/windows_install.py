"""The Windows downloads as a user or an administrator meets them: the
portable zip unpacked and started, and the MSI installed, upgraded and
removed with msiexec under wine64, on a Wine prefix made fresh for the run.

Run as with-xvfb with-wine python3 windows_install.py [Group]; TOLLABY_ZIP,
TOLLABY_MSI, TOLLABY_OLD_MSI (the same installer as version 0.9.0),
TOLLABY_MSI_ARCH (x86 or x64), TOLLABY_VERSION, TOLLABY_BUILD (the build
tree that made them) and WINREADER name what to test. Only the 64-bit program can be started here."""

import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

# The installed program is driven by the end-to-end tests' Windows backend.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "e2e"))
from wine_session import ENV, PROGRAM_WINEDEBUG, WINE64, inspect
from windows_program import WinTollaby

ZIP = os.environ["TOLLABY_ZIP"]
MSI = os.environ["TOLLABY_MSI"]
OLD_MSI = os.environ["TOLLABY_OLD_MSI"]
ARCH = os.environ["TOLLABY_MSI_ARCH"]
VERSION = os.environ["TOLLABY_VERSION"]
BUILD = os.environ["TOLLABY_BUILD"]
RUNNABLE = ARCH == "x64"
NOT_RUNNABLE = "the 32-bit program cannot run under wine64 (the end-to-end tests run it as root)"

DRIVE_C = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"
PROGRAM_FILES = DRIVE_C / ("Program Files" if ARCH == "x64" else "Program Files (x86)")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Where a 32-bit installer's entries go on 64-bit Windows.
if ARCH == "x86":
    UNINSTALL = r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall"

# msiexec's statuses
SUCCESS = 0
UNKNOWN_PRODUCT = 1605


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def msiexec(*args):
    """msiexec's status; what it said, when the status is not one it is
    expected to give."""
    run = subprocess.run([WINE64, "msiexec", *args, "/qn"], capture_output=True, timeout=300,
                         env=dict(ENV, WINEDEBUG=PROGRAM_WINEDEBUG))
    if run.returncode not in (SUCCESS, UNKNOWN_PRODUCT):
        print("msiexec %s: status %d\n%s%s" % (" ".join(args), run.returncode,
                                                run.stdout.decode(errors="replace"),
                                                run.stderr.decode(errors="replace")))
    return run.returncode


def install(msi):
    return msiexec("/i", windows_path(msi))


def uninstall(msi):
    return msiexec("/x", windows_path(msi))


def msi_properties(msi):
    """The installer's Property table; msiinfo heads it with three lines."""
    table = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True,
                           text=True, check=True).stdout
    return dict(line.split("\t", 1) for line in table.splitlines()[3:])


def entries():
    """(DisplayName, DisplayVersion, Publisher) of every installed program
    that the installers tested here put there: the entries named by their
    product codes."""
    codes = {msi_properties(msi)["ProductCode"].upper() for msi in (MSI, OLD_MSI)}
    run = subprocess.run([WINE64, "reg", "query", UNINSTALL, "/s"], env=ENV,
                         capture_output=True, text=True, timeout=60)
    found, key, current = [], None, {}
    for line in run.stdout.splitlines() + [""]:
        if line.startswith("HKEY_") or not line.strip():
            if key in codes and current:
                found.append((current.get("DisplayName"), current.get("DisplayVersion"),
                              current.get("Publisher")))
            key = line.rsplit("\\", 1)[-1].upper() if line.startswith("HKEY_") else None
            current = {}
            continue
        parts = line.split(None, 2)
        if len(parts) == 3:
            current[parts[0]] = parts[2]
    return found


def prefix_files():
    """The files and folders on the prefix's drive C:, but for msiexec's own
    cache of installers."""
    return {str(p) for p in DRIVE_C.rglob("*") if "windows/Installer" not in str(p)}


class Leftovers:
    """What the installer and the program have added to the prefix since
    the snapshot was taken: files and folders, the registry keys the
    installer writes (tollaby.wxs) or a program's settings would be kept
    in, and the installed programs' entry."""

    KEYS = (r"HKLM\Software\Tollaby", r"HKCU\Software\Tollaby", r"HKCU\Software\tollaby")

    def __init__(self):
        self.files = prefix_files()

    def __call__(self):
        left = sorted(prefix_files() - self.files)
        for key in self.KEYS:
            found = subprocess.run([WINE64, "reg", "query", key], env=ENV,
                                   capture_output=True, timeout=60)
            if found.returncode == 0:
                left.append(key)
        return left + [str(e) for e in entries()]


def start_and_close(program, cwd=None):
    """Starts the program as a user does and closes it with Alt+F4: its
    exit status."""
    tollaby = WinTollaby(program=str(program), cwd=cwd)
    try:
        texts = [c["text"] for c in tollaby.frame["controls"]]
        assert "Klikni si" in texts, texts
        tollaby.key("alt+F4")
        status = tollaby.wait_exit()
        if status != 0:
            print("%s ended with %d; Wine said:\n%s" % (program, status, tollaby.errors()))
        return status
    finally:
        tollaby.close()


class Zip(unittest.TestCase):
    def test_holds_the_program_its_licences_and_a_read_me(self):
        folder = "tollaby-%s-%s/" % (VERSION, "win64" if ARCH == "x64" else "win32")
        with zipfile.ZipFile(ZIP) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             [folder + name for name in
                              ("LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt",
                               "tollaby.exe")])
            for name in ("LICENSE.txt", "README.txt", "THIRD-PARTY-NOTICES.txt"):
                text = archive.read(folder + name)
                self.assertIn(b"\r\n", text, name)
                self.assertNotIn(b"\n", text.replace(b"\r\n", b""), name + ": a bare LF")
            self.assertIn(VERSION.encode(), archive.read(folder + "README.txt"))
            self.assertTrue(archive.read(folder + "tollaby.exe").startswith(b"MZ"))

    @unittest.skipUnless(RUNNABLE, NOT_RUNNABLE)
    def test_runs_from_any_folder_and_writes_nothing(self):
        """Nothing in its folder, on drive C: or in the registry."""
        with tempfile.TemporaryDirectory() as somewhere:
            with zipfile.ZipFile(ZIP) as archive:
                archive.extractall(somewhere)
            before = sorted(p for p in pathlib.Path(somewhere).rglob("*"))
            written = Leftovers()
            program = next(pathlib.Path(somewhere).rglob("tollaby.exe"))
            self.assertEqual(start_and_close(program, cwd=somewhere), 0)
            self.assertEqual(sorted(p for p in pathlib.Path(somewhere).rglob("*")), before)
            self.assertEqual(written(), [])


class Installer(unittest.TestCase):
    def setUp(self):
        self.ours = Leftovers()
        self.assertEqual(self.ours(), [], "Tollaby is installed already")
        self.addCleanup(lambda: (uninstall(MSI), uninstall(OLD_MSI)))

    def assertInstalled(self, version):
        self.assertTrue((PROGRAM_FILES / "Tollaby" / "tollaby.exe").is_file())
        self.assertTrue((PROGRAM_FILES / "Tollaby" / "LICENSE.txt").is_file())
        self.assertTrue((PROGRAM_FILES / "Tollaby" / "THIRD-PARTY-NOTICES.txt").is_file())
        shortcuts = [p for p in DRIVE_C.rglob("Tollaby.lnk") if "Start Menu" in str(p)]
        self.assertEqual(len(shortcuts), 1, shortcuts)
        self.assertEqual(entries(), [("Tollaby", version, "Tollaby developers")])

    def test_tables(self):
        tables = subprocess.run(["msiinfo", "tables", MSI], capture_output=True, text=True,
                                check=True).stdout.split()
        for table in ("File", "Component", "Shortcut", "Upgrade", "Icon", "Property"):
            self.assertIn(table, tables)
        properties = msi_properties(MSI)
        self.assertEqual(properties["ProductName"], "Tollaby")
        self.assertEqual(properties["ProductVersion"], VERSION)
        self.assertEqual(properties["Manufacturer"], "Tollaby developers")
        self.assertEqual(properties["ARPPRODUCTICON"], "tollaby.ico")
        old = msi_properties(OLD_MSI)
        self.assertEqual(old["UpgradeCode"], properties["UpgradeCode"])
        self.assertNotEqual(old["ProductCode"], properties["ProductCode"])

    def test_carries_the_program_once(self):
        """The installer holds what the zip holds, compressed as well: an
        icon taken from the program itself would carry the program twice."""
        ratio = os.path.getsize(MSI) / os.path.getsize(ZIP)
        print("MSI / zip: %.2f" % ratio)
        self.assertLessEqual(ratio, 1.2)

    def test_install_start_and_remove(self):
        self.assertEqual(install(MSI), SUCCESS)
        self.assertInstalled(VERSION)
        with self.subTest("the installed program starts and closes"):
            if not RUNNABLE:
                self.skipTest(NOT_RUNNABLE)
            self.assertEqual(start_and_close(PROGRAM_FILES / "Tollaby" / "tollaby.exe"), 0)
            self.assertEqual(inspect(), [])

        # Installing again changes nothing.
        self.assertEqual(install(MSI), SUCCESS)
        self.assertInstalled(VERSION)

        self.assertEqual(uninstall(MSI), SUCCESS)
        self.assertEqual(self.ours(), [])
        # Removing what is not there says so (Wine's msiexec reports success)
        # and breaks nothing.
        self.assertIn(uninstall(MSI), (SUCCESS, UNKNOWN_PRODUCT))
        self.assertIn(uninstall(OLD_MSI), (SUCCESS, UNKNOWN_PRODUCT))
        self.assertEqual(self.ours(), [])

    def test_newer_version_replaces_the_older_in_place(self):
        self.assertEqual(install(OLD_MSI), SUCCESS)
        self.assertInstalled("0.9.0")
        self.assertEqual(install(MSI), SUCCESS)
        self.assertInstalled(VERSION)

        # The older one does not go over the newer, and says it failed.
        self.assertNotEqual(install(OLD_MSI), SUCCESS)
        self.assertInstalled(VERSION)

        self.assertEqual(uninstall(MSI), SUCCESS)
        self.assertEqual(self.ours(), [])


class Signing(unittest.TestCase):
    """The packaging's signing step, with a certificate the test makes
    itself: what it signs verifies, and still installs and runs."""

    SIGN = pathlib.Path(__file__).resolve().parents[2] / "packaging" / "windows" / "sign.cmake"

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

    def sign(self, path, **env):
        environment = {k: v for k, v in os.environ.items() if not k.startswith("TOLLABY_SIGN_")}
        return subprocess.run(["cmake", "-DFILE=%s" % path, "-P", str(self.SIGN)],
                              env=dict(environment, **env), capture_output=True, text=True)

    def certificate(self):
        """A throwaway code-signing certificate, its key under a password
        that only a file holds."""
        key, cert, p12 = (self.scratch / n for n in ("key.pem", "cert.pem", "test.p12"))
        password = self.scratch / "password"
        password.write_text("test password\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "2", "-subj",
                        "/CN=Tollaby test signing", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert,
                        "-out", p12, "-passout", "file:%s" % password],
                       check=True, capture_output=True)
        return cert, dict(TOLLABY_SIGN_PKCS12=str(p12), TOLLABY_SIGN_PASSWORD_FILE=str(password))

    def program(self):
        """A copy of the program as the zip has it."""
        target = self.scratch / "tollaby.exe"
        with zipfile.ZipFile(ZIP) as archive:
            member = next(n for n in archive.namelist() if n.endswith("/tollaby.exe"))
            target.write_bytes(archive.read(member))
        return target

    def installer(self):
        return pathlib.Path(shutil.copy(MSI, self.scratch))

    def test_without_a_certificate_it_says_so_and_changes_nothing(self):
        program = self.program()
        before = program.read_bytes()
        run = self.sign(program)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Not signing tollaby.exe: TOLLABY_SIGN_PKCS12 is not set", run.stdout)
        self.assertEqual(program.read_bytes(), before)

    def test_a_certificate_named_on_a_built_tree_signs_its_downloads(self):
        """As a release is made: built and tested unsigned, then built again
        with the certificate named. Then built without it again, as the
        tree was."""
        cert, env = self.certificate()
        unsigned = {k: v for k, v in os.environ.items() if not k.startswith("TOLLABY_SIGN_")}
        for signed in (True, False):
            with self.subTest(signed=signed):
                build = subprocess.run(["cmake", "--build", BUILD, "--target", "windows_packages"],
                                       env=dict(unsigned, **(env if signed else {})),
                                       capture_output=True, text=True)
                self.assertEqual(build.returncode, 0, build.stdout + build.stderr)
                for path in (self.program(), MSI):
                    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert,
                                             "-in", path], capture_output=True, text=True)
                    self.assertEqual(verify.returncode == 0, signed,
                                     "%s: %s" % (path, verify.stdout + verify.stderr))

    def test_signed_downloads_verify_install_and_run(self):
        cert, env = self.certificate()
        program, installer = self.program(), self.installer()
        for path in (program, installer):
            with self.subTest(signed=path.name):
                run = self.sign(path, **env)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertNotIn("test password", run.stdout + run.stderr)
                verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                                        capture_output=True, text=True)
                self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
                self.assertIn("Tollaby test signing", verify.stdout)
        self.assertEqual(install(installer), SUCCESS)
        self.addCleanup(uninstall, installer)
        self.assertTrue((PROGRAM_FILES / "Tollaby" / "tollaby.exe").is_file())
        with self.subTest("the signed program starts and closes"):
            if not RUNNABLE:
                self.skipTest(NOT_RUNNABLE)
            self.assertEqual(start_and_close(program), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
