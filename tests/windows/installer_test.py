#!/usr/bin/env python3
"""The Windows installer and the portable zip as a user meets them.

cpack builds both from this build tree; the installer runs silently under
Wine (see wine_session.py), the program starts from the installed folder and
captures, a second install goes over the running copy, and the uninstaller
takes the program away and leaves the user's files.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import unittest
import zipfile

from wine_session import WineTestCase, slurp, wait_for

ARGS = None
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Scrivlet"


class InstallerTest(WineTestCase):
    @classmethod
    def setUpClass(cls):
        out = pathlib.Path(ARGS.build, "packages")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run([ARGS.cpack, "-G", "NSIS;ZIP", "-B", str(out), "--config",
                        str(pathlib.Path(ARGS.build, "CPackConfig.cmake"))],
                       check=True, stdout=subprocess.DEVNULL)
        name = f"Scrivlet-{ARGS.version}-win64"
        cls.installer = out / f"{name}.exe"
        cls.zip = out / f"{name}.zip"
        super().setUpClass()

    def unix_path(self, variable, *parts):
        """Where a folder of the Wine user's, %variable%, lies in the prefix."""
        windows = self.session.wine("cmd", "/c", f"echo %{variable}%").stdout.decode().strip()
        unix = self.session.wine("winepath", "-u", windows).stdout.decode().strip()
        return pathlib.Path(unix, *parts)

    def install(self):
        return self.session.wine(str(self.installer), "/S", timeout=120).returncode

    @staticmethod
    def held_open(path):
        """Whether a process holds the file open (under Wine, wineserver does)."""
        path = os.path.realpath(path)
        for fd_dir in pathlib.Path("/proc").glob("[0-9]*/fd"):
            try:
                if any(os.readlink(fd) == path for fd in fd_dir.iterdir()):
                    return True
            except OSError:
                pass
        return False

    def start(self, folder):
        p = subprocess.Popen(["wine", str(folder / "Scrivlet.exe")], env=self.session.env,
                             cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.programs.append(p)
        # The log opens after the port: once it is open, so is the port.
        self.assertTrue(wait_for(lambda: self.held_open(folder / "Scrivlet.log") or
                                 p.poll() is not None, 30))
        self.assertIsNone(p.poll())
        return p

    def registry(self):
        r = self.session.wine("reg", "query", UNINSTALL_KEY)
        return r.returncode, r.stdout.decode("latin-1")

    def test_zip_holds_the_program_and_settings_to_start_from_in_a_folder_of_its_own(self):
        with zipfile.ZipFile(self.zip) as z:
            folder = f"Scrivlet-{ARGS.version}-win64/"
            self.assertEqual(sorted(z.namelist()), [folder + "Scrivlet.exe", folder + "Scrivlet.ini"])
            ini = z.read(folder + "Scrivlet.ini")
        # For Notepad: Windows line ends; the latest-line file beside the
        # program, where its user may write (the built-in default is C:\).
        self.assertNotIn(b"\n", ini.replace(b"\r\n", b""))
        self.assertIn(b"\r\n[General]\r\n", ini)
        self.assertIn(b"\r\nOutputFile=output.txt\r\n", ini)

    def test_installer_is_the_64_bit_stub(self):
        image = self.installer.read_bytes()[:4096]
        pe = int.from_bytes(image[0x3C:0x40], "little")
        self.assertEqual(image[pe:pe + 4], b"PE\0\0")
        self.assertEqual(int.from_bytes(image[pe + 4:pe + 6], "little"), 0x8664)

    def test_program_files_is_refused(self):
        # The user could not write the settings or the logs there. (/D= takes
        # no quotes, so the path with its blank goes through cmd.)
        installer = self.session.wine("winepath", "-w", str(self.installer)).stdout.decode().strip()
        entry = self.registry()
        r = self.session.wine("cmd", "/c", f"start /wait {installer} /S /D=C:\\Program Files\\Scrivlet")
        self.assertEqual(r.returncode, 4)
        self.assertFalse(pathlib.Path(self.session.env["WINEPREFIX"], "drive_c", "Program Files",
                                      "Scrivlet").exists())
        self.assertEqual(self.registry(), entry)

    def test_install_run_install_again_over_it_uninstall(self):
        s = self.session
        folder = self.unix_path("LOCALAPPDATA", "Programs", "Scrivlet")
        menu = self.unix_path("APPDATA", "Microsoft", "Windows", "Start Menu", "Programs")
        # Windows names are case-blind: Wine's is "StartUp".
        startup = next((d for d in menu.iterdir() if d.name.lower() == "startup"),
                       menu / "Startup") / "Scrivlet.lnk"

        # A silent install: the program, its uninstaller, settings to start
        # from, a Start-menu entry, a start with Windows, an entry in Apps.
        self.assertEqual(self.install(), 0)
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         ["Scrivlet.exe", "Scrivlet.ini", "Uninstall.exe"])
        self.assertTrue((menu / "Scrivlet.lnk").is_file())
        self.assertTrue(startup.is_file())
        rc, entry = self.registry()
        self.assertEqual(rc, 0)
        self.assertRegex(entry, r"DisplayName\s+REG_SZ\s+Scrivlet\r?\n")
        self.assertRegex(entry, rf"DisplayVersion\s+REG_SZ\s+{ARGS.version}\r?\n")
        self.assertRegex(entry, r"QuietUninstallString\s+REG_SZ\s+\".*\\Uninstall\.exe\" /S")

        # The user's settings, then the program from the installed folder.
        settings = b"[General]\r\nCOMPort=5\r\nCOMSpeed=115200\r\nOutputFile=latest.txt\r\n; mine\r\n"
        (folder / "Scrivlet.ini").write_bytes(settings)
        p = self.start(folder)
        s.send(5, b"ST,GS,+0012.50kg\r\n")
        self.assertTrue(wait_for(lambda: slurp(folder / "latest.txt") == b"ST,GS,+0012.50kg"))

        # Installed again while it runs: the running copy ends as by "Exit"
        # (its log written out), the settings stay the user's, and so does
        # the choice not to start with Windows.
        startup.unlink()
        self.assertEqual(self.install(), 0)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(slurp(folder / "Scrivlet.log"), b"ST,GS,+0012.50kg\r\n")
        self.assertEqual(slurp(folder / "Scrivlet.ini"), settings)
        self.assertFalse(startup.exists())

        # The new program starts from there with those settings.
        p = self.start(folder)
        s.send(5, b"ST,GS,+0013.00kg\r\n")
        self.assertTrue(wait_for(lambda: slurp(folder / "latest.txt") == b"ST,GS,+0013.00kg"))

        # Uninstalled while it runs: the program ends cleanly and goes; the
        # settings, the log and the latest-line file stay.
        s.wine(str(folder / "Uninstall.exe"), "/S", timeout=60)
        self.assertEqual(p.wait(60), 0)
        self.assertTrue(wait_for(lambda: not (folder / "Uninstall.exe").exists(), 60))
        self.assertEqual(sorted(p.name for p in folder.iterdir()),
                         ["Scrivlet.ini", "Scrivlet.log", "latest.txt"])
        self.assertEqual(slurp(folder / "Scrivlet.ini"), settings)
        self.assertEqual(slurp(folder / "Scrivlet.log"),
                         b"ST,GS,+0012.50kg\r\nST,GS,+0013.00kg\r\n")
        self.assertFalse((menu / "Scrivlet.lnk").exists())
        self.assertNotEqual(self.registry()[0], 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree with CPackConfig.cmake")
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    WineTestCase.window_tool = ARGS.tool
    for tool in ("makensis", "unzip"):
        if shutil.which(tool) is None:
            print(f"skipped: {tool} is not installed (scripts/install-deps.sh)")
            sys.exit(77)
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
