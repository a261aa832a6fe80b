"""One Wine session for driving Scrivlet.exe from outside, shared by its
black-box test and its benchmark.

A prefix of its own with unmanaged windows (no window manager runs), a real
X server (Xvfb), a real notification area (trayer), and serial lines made
of socat pseudo-terminal pairs whose ends the prefix maps as COM ports.
window_tool.exe reads window classes and box texts and sends close messages
from inside the session.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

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


def windows_path(path):
    """The path as a program in the session names it: Wine's drive Z: is /."""
    return "Z:" + path.replace("/", "\\")


def slurp(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


class WineSession:
    def __init__(self, tool):
        self.tool_exe = tool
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
        self.trayer = None
        self.start_tray()
        self.wine("wineboot", "--init")
        # Without a window manager Wine waits two seconds whenever a managed
        # window is hidden; unmanaged windows also keep Windows' coordinates.
        self.wine("reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Managed", "/d", "N", "/f")
        self.lines = {}
        for port in LINES:
            self.give_line_back(port)

    def start_tray(self):
        # A loaded machine can make trayer miss its start; one more try.
        for _ in range(2):
            trayer = self._spawn(["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                  "request", "--height", "32", "--SetDockType", "true"])
            if wait_for(lambda: self.panel() is not None or trayer.poll() is not None, 30) and \
                    self.panel() is not None:
                self.trayer = trayer
                return
            trayer.kill()
        raise RuntimeError("trayer did not start")

    def restart_tray(self):
        """A notification area of its own again: Wine docks every icon anew
        in the new one, as it does when a desktop's panel restarts."""
        self.trayer.terminate()
        self.trayer.wait(10)
        wait_for(lambda: self.panel() is None, 10)
        self.start_tray()

    def _com_link(self, n):
        return os.path.join(self.env["WINEPREFIX"], "dosdevices", f"com{n}")

    def take_line_away(self, port):
        """The line's far end goes (its socat ends) and its COM ports with it."""
        p = self.lines.pop(port)
        p.terminate()
        p.wait(10)
        for n in (port, LINES[port]):
            os.unlink(self._com_link(n))

    def give_line_back(self, port):
        partner = LINES[port]
        a, b = self.tty(port), self.tty(partner)
        self.lines[port] = self._spawn(["socat", f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"])
        for n, path in ((port, a), (partner, b)):
            if not wait_for(lambda: os.path.exists(path), 5):
                raise RuntimeError("socat did not start")
            os.symlink(path, self._com_link(n))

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
        r = self.wine(self.tool_exe, *argv, timeout=30)
        return r.returncode, r.stdout.decode("latin-1").strip()

    def x(self, *argv):
        r = subprocess.run(list(argv), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
        return r.stdout.decode()

    def x_bytes(self, *argv):
        r = subprocess.run(list(argv), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
        return r.stdout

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

    def settled_geometry(self, window, timeout=10):
        """The window's place once it has stopped moving: trayer lays its
        panel out again after an icon docks, and on a loaded machine that
        can come after the icon is already there."""
        last = None
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            g = self.geometry(window)
            if g is not None and g == last:
                return g
            last = g
            time.sleep(0.3)
        return last

    def open_tray_menu(self, attempts=3):
        before = set()
        menus = []

        def appeared():
            menus[:] = [w for w in self.visible_windows() - before
                        if not self.x("xdotool", "getwindowname", w).strip()]
            return bool(menus)

        # Under load, Wine now and then docks an icon whose window never
        # hears the mouse (its explorer is told of no click at all); a panel
        # started anew gets the icon docked anew. A click is only tried again
        # once no menu came of the one before.
        for attempt in range(attempts):
            if attempt > 0:
                print("# no menu came of a click on the tray icon; the panel starts anew",
                      file=sys.stderr, flush=True)
                self.restart_tray()
            wait_for(lambda: len(self.tray_icons()) == 1, 15)
            icons = self.tray_icons()
            if len(icons) != 1:
                raise AssertionError(f"expected one tray icon, found {icons}")
            g = self.settled_geometry(icons[0])
            if g is None:
                raise AssertionError("the tray icon went away")
            before = self.visible_windows()
            self.click(g["x"] + g["w"] // 2, g["y"] + g["h"] // 2, button=3)
            if wait_for(appeared, 8):
                return self.geometry(menus[0])
        raise AssertionError(f"no menu appeared: clicked the icon at {g}, the panel at "
                             f"{self.geometry(self.panel())}, new windows "
                             f"{self.visible_windows() - before}")

    def choose(self, item):
        """Clicks one of "Settings...", "Status...", "About...", "Exit" in a
        fresh tray menu.

        The menu holds four items of one height and a separator before the
        last; its height gives both."""
        g = self.open_tray_menu()
        border, separator = 2, 8
        items = ["Settings...", "Status...", "About...", "Exit"]
        row = (g["h"] - 2 * border - separator) // len(items)
        index = items.index(item)
        y = g["y"] + border + row * index + row // 2 + (separator if index == len(items) - 1 else 0)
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


class WineTestCase(unittest.TestCase):
    """Cases that share one WineSession for their class. The programs a case
    starts go into self.programs and are killed after it. The script sets
    window_tool, the path of window_tool.exe, before the tests run."""

    window_tool = None
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = WineSession(cls.window_tool)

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
