#!/usr/bin/env python3
"""Scrivlet.exe as a Windows user meets it, under Wine.

One Wine session serves the whole run: a prefix of its own with
unmanaged windows (no window manager runs), a real X server (Xvfb), a
real notification area (trayer), and serial lines made of socat
pseudo-terminal pairs whose ends the prefix maps as COM ports. The mouse
is xdotool's; boxes are answered with a click, never with Return.
window_tool.exe reads window classes and box texts and sends close
messages from inside the session.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None

# COM5 and COM12 are the program's ports; what is written to the tty of their
# partners (COM6, COM13) arrives there.
LINES = {5: 6, 12: 13}


def wait_for(condition, timeout=15.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def slurp(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class WineSession:
    def __init__(self):
        for tool in ("wine", "Xvfb", "trayer", "xdotool", "xwininfo", "socat"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(f"{tool} is not installed")
        self.root = tempfile.mkdtemp(prefix="scrivlet-exe-")
        self.processes = []
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=os.path.join(self.root, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self._start_x()
        self.env["DISPLAY"] = self.display
        self._spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                     "--height", "32", "--SetDockType", "true"])
        if not wait_for(lambda: self.panel() is not None, 10):
            raise RuntimeError("trayer did not start")
        self.wine("wineboot", "--init")
        # Without a window manager Wine waits two seconds whenever a managed
        # window is hidden; unmanaged windows also keep Windows' coordinates.
        self.wine("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        for port, partner in LINES.items():
            a, b = self.tty(port), self.tty(partner)
            self._spawn(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"])
            for n, path in ((port, a), (partner, b)):
                if not wait_for(lambda: os.path.exists(path), 5):
                    raise RuntimeError("socat did not start")
                os.symlink(path, os.path.join(self.env["WINEPREFIX"], "dosdevices", f"com{n}"))

    def _start_x(self):
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                     "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def _spawn(self, argv, **kwargs):
        p = subprocess.Popen(argv, env=getattr(self, "env", None), stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(p)
        return p

    def tty(self, port):
        return os.path.join(self.root, f"tty{port}")

    def send(self, port, data):
        with open(self.tty(LINES[port]), "wb", buffering=0) as f:
            f.write(data)

    def wine(self, *argv, timeout=120):
        return subprocess.run(["wine", *argv], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout)

    def tool(self, *argv):
        r = self.wine(ARGS.tool, *argv, timeout=30)
        return r.returncode, r.stdout.decode("latin-1").strip()

    def x(self, *argv):
        r = subprocess.run(list(argv), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
        return r.stdout.decode()

    def panel(self):
        ids = self.x("xdotool", "search", "--name", "^panel$").split()
        return ids[0] if ids else None

    def geometry(self, window):
        info = self.x("xwininfo", "-id", window)
        values = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                          ("w", "Width"), ("h", "Height")):
            m = re.search(name + r":\s+(-?\d+)", info)
            if not m:
                return None
            values[key] = int(m.group(1))
        return values

    def tray_icons(self):
        """Windows the tray has taken in; it keeps a 1x1 one of its own."""
        panel = self.panel()
        if panel is None:
            return []
        icons = []
        for line in self.x("xwininfo", "-children", "-id", panel).splitlines():
            m = re.search(r"(0x[0-9a-f]+) .*\)\s+(\d+)x(\d+)", line)
            if m and int(m.group(2)) > 4 and int(m.group(3)) > 4:
                icons.append(m.group(1))
        return icons

    def visible_windows(self):
        return set(self.x("xdotool", "search", "--onlyvisible", "--name", "").split())

    def click(self, x, y, button=1):
        # Come from elsewhere, as a hand does, so the window sees the pointer enter.
        self.x("xdotool", "mousemove", "5", "5", "sleep", "0.1", "mousemove", str(x), str(y),
               "sleep", "0.2", "click", str(button))

    def open_tray_menu(self):
        icons = self.tray_icons()
        if len(icons) != 1:
            raise AssertionError(f"expected one tray icon, found {icons}")
        g = self.geometry(icons[0])
        before = self.visible_windows()
        self.click(g["x"] + g["w"] // 2, g["y"] + g["h"] // 2, button=3)
        menus = []

        def appeared():
            menus[:] = [w for w in self.visible_windows() - before
                        if not self.x("xdotool", "getwindowname", w).strip()]
            return bool(menus)

        if not wait_for(appeared, 10):
            raise AssertionError("no menu appeared")
        return self.geometry(menus[0])

    def choose(self, item):
        """Clicks one of "Settings...", "About...", "Exit" in a fresh tray menu.

        The menu holds three items of one height and a separator before the
        last; its height gives both."""
        g = self.open_tray_menu()
        border, separator = 2, 8
        row = (g["h"] - 2 * border - separator) // 3
        index = ["Settings...", "About...", "Exit"].index(item)
        y = g["y"] + border + row * index + row // 2 + (separator if index == 2 else 0)
        self.click(g["x"] + g["w"] // 2, y)

    def box(self, caption, timeout=15):
        """(x, y, text) of a visible message box, or None."""
        found = []

        def shown():
            rc, out = self.tool("box", caption)
            if rc == 0:
                x, y, text = (out.split(" ", 2) + [""])[:3]
                found[:] = [int(x), int(y), text]
            return rc == 0

        return tuple(found) if wait_for(shown, timeout, 0.3) else None

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        for p in reversed(self.processes):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.root, ignore_errors=True)


class Installation:
    """Scrivlet.exe in a folder of its own with its settings beside it."""

    counter = 0

    def __init__(self, session, ini, folder=None):
        Installation.counter += 1
        self.session = session
        self.dir = os.path.join(session.root, folder or f"app{Installation.counter}")
        os.makedirs(self.dir)
        self.exe = os.path.join(self.dir, "Scrivlet.exe")
        shutil.copy(ARGS.exe, self.exe)
        with open(os.path.join(self.dir, "Scrivlet.ini"), "wb") as f:
            f.write(ini.replace("\n", "\r\n").encode())

    def path(self, name):
        return os.path.join(self.dir, name)

    def start(self, *args):
        return subprocess.Popen(["wine", self.exe, *args], env=self.session.env, cwd=self.dir,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def capturing(self, program):
        """The log opens after the port, so once it exists the port is open."""
        return wait_for(lambda: os.path.exists(self.path("Scrivlet.log")) or
                        program.poll() is not None) and program.poll() is None


HEADER = rb"\r\n\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{3} "


class ScrivletExeTest(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = WineSession()

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()

    def setUp(self):
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            if p.poll() is None:
                p.kill()
                p.wait()
        # No icon or box of this test is left for the next one.
        wait_for(lambda: not self.session.tray_icons(), 5)

    def start(self, inst, *args):
        p = inst.start(*args)
        self.programs.append(p)
        return p

    def ini(self, port=5, extra=""):
        return f"[General]\nCOMPort={port}\nCOMSpeed=115200\nOutputFile=latest.txt\n{extra}"

    def test_captures_log_and_latest_line_then_a_close_message_ends_it(self):
        s = self.session
        inst = Installation(s, self.ini(extra="LogTimeStamps=1\n"))
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        s.send(5, b"ST,GS,+0012.50kg\r\n")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"ST,GS,+0012.50kg"))
        s.send(5, b"ST,GS,+0013.00kg\r\nST,GS,+00")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"ST,GS,+0013.00kg"))
        # A close request to the hidden application window takes the "Exit" path.
        self.assertEqual(s.tool("close", "TApplication", "Scrivlet")[0], 0)
        self.assertEqual(p.wait(30), 0)
        log = slurp(inst.path("Scrivlet.log"))
        self.assertRegex(log, b"^" + HEADER + rb"0\]\r\nST,GS,\+0012\.50kg\r\n" + HEADER +
                         rb"18\]\r\nST,GS,\+0013\.00kg\r\nST,GS,\+00$")

    def test_every_byte_value_through_a_port_above_nine(self):
        s = self.session
        inst = Installation(s, self.ini(port=12))
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        data = bytes(range(256)) * 64
        s.send(12, data)
        self.assertTrue(wait_for(lambda: os.path.getsize(inst.path("Scrivlet.log")) >= len(data) - 127))
        # The main window takes close requests too.
        self.assertEqual(s.tool("close", "TForm1")[0], 0)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(slurp(inst.path("Scrivlet.log")), data)

    def test_port_that_cannot_open_shows_the_box_and_ends_with_one(self):
        s = self.session
        inst = Installation(s, "[General]\nCOMPort=0\n")
        p = self.start(inst)
        self.assertIsNotNone(wait_for(lambda: s.tray_icons(), 15) or None, "no tray icon")
        box = s.box("Scrivlet")
        self.assertIsNotNone(box, "no port failure box")
        x, y, text = box
        self.assertEqual(text, "Cannot open the serial port (COM0)")
        s.click(x, y)
        self.assertEqual(p.wait(30), 1)
        # The log is still opened, so a missing one is created, and stays empty.
        self.assertEqual(slurp(inst.path("Scrivlet.log")), b"")
        self.assertTrue(wait_for(lambda: not s.tray_icons(), 10))

    def test_second_copy_hands_over_and_ends_while_the_first_captures_on(self):
        s = self.session
        first = Installation(s, self.ini())
        p1 = self.start(first)
        self.assertTrue(first.capturing(p1))
        # Another folder, the same file name: the same application title.
        second = Installation(s, self.ini(port=12, extra="LogFile=second.log\n"))
        p2 = self.start(second, "a", "b c")
        self.assertEqual(p2.wait(30), 0)
        self.assertFalse(os.path.exists(second.path("second.log")))
        self.assertIsNone(p1.poll())
        self.assertEqual(s.tool("count", "TApplication", "Scrivlet")[1], "1")
        s.send(5, b"still here\r")
        self.assertTrue(wait_for(lambda: slurp(first.path("latest.txt")) == b"still here"))
        s.tool("close", "TApplication", "Scrivlet")
        self.assertEqual(p1.wait(30), 0)

    def test_about_while_capturing_then_exit_from_the_tray_menu(self):
        s = self.session
        inst = Installation(s, self.ini())
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        self.assertTrue(wait_for(lambda: len(s.tray_icons()) == 1), "the icon did not dock")
        s.choose("About...")
        box = s.box("Information")
        self.assertIsNotNone(box, "no About box")
        # A bare carriage return between the name and the copyright line.
        self.assertRegex(box[2], r"^Scrivlet\|Copyright")
        # The box is modal, yet what arrives meanwhile is captured.
        s.send(5, b"while the box is open\r\n")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"while the box is open"))
        # "Exit" with the box still open: the box goes, the program ends,
        # the log is written out and the icon is gone.
        s.choose("Exit")
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(slurp(inst.path("Scrivlet.log")), b"while the box is open\r\n")
        self.assertTrue(wait_for(lambda: not s.tray_icons(), 10))
        self.assertIsNone(s.box("Information", timeout=1))

    def test_settings_says_restart_then_opens_notepad(self):
        s = self.session
        inst = Installation(s, self.ini(), folder="with blank")
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        self.assertTrue(wait_for(lambda: len(s.tray_icons()) == 1))
        s.choose("Settings...")
        box = s.box("Scrivlet")
        self.assertIsNotNone(box)
        self.assertEqual(box[2], "Restart of the application is required for any "
                                 "configuration change to take efect")
        s.click(box[0], box[1])
        self.assertTrue(wait_for(lambda: s.tool("count", "Notepad", "Scrivlet.ini - Notepad")[1] == "1"),
                        "Notepad did not open the settings file")
        s.tool("close", "Notepad", "Scrivlet.ini - Notepad")
        s.tool("close", "TApplication", "Scrivlet")
        self.assertEqual(p.wait(30), 0)

    def test_log_off_writes_out_the_log(self):
        s = self.session
        inst = Installation(s, self.ini())
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        s.send(5, b"before the session ends\r")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"before the session ends"))
        # Wine's end of session: WM_QUERYENDSESSION, then WM_ENDSESSION, to every window.
        s.wine("wineboot", "--end-session", "--force", timeout=60)
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(slurp(inst.path("Scrivlet.log")), b"before the session ends\r")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--tool", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
