#!/usr/bin/env python3
"""Scrivlet.exe as a Windows user meets it, under Wine (see wine_session.py).

One session serves the whole run. The mouse is xdotool's; boxes are
answered with a click, never with Return.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

from wine_session import WineTestCase, slurp, wait_for, windows_path

ARGS = None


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


class ScrivletExeTest(WineTestCase):
    def tearDown(self):
        super().tearDown()
        # No icon or box of this test is left for the next one.
        wait_for(lambda: not self.session.tray_icons(), 5)

    def start(self, inst, *args):
        p = inst.start(*args)
        self.programs.append(p)
        return p

    def ini(self, port=5, extra=""):
        return f"[General]\nCOMPort={port}\nCOMSpeed=115200\nOutputFile=latest.txt\n{extra}"

    def test_one_gui_program_with_nothing_else_to_install(self):
        # A GUI program (subsystem 2): no console window comes with it.
        with open(ARGS.exe, "rb") as f:
            image = f.read(4096)
        pe = int.from_bytes(image[0x3C:0x40], "little")
        self.assertEqual(image[pe:pe + 4], b"PE\0\0")
        self.assertEqual(int.from_bytes(image[pe + 0x5C:pe + 0x5E], "little"), 2)
        # Linked statically: it needs no DLL but the system's own.
        dump = subprocess.run([ARGS.objdump, "-p", ARGS.exe], stdout=subprocess.PIPE,
                              check=True).stdout.decode()
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
        self.assertTrue(dlls, dump[:500])
        self.assertFalse({d for d in dlls if re.match(r"(libstdc|libgcc|libwinpthread|qt)", d)}, dlls)
        # Its own icon and the project's version.
        rc, out = self.session.tool("resources", ARGS.exe)
        self.assertEqual(rc, 0, out)
        self.assertIn("MAINICON 32x32 16", out)
        self.assertIn("version " + ARGS.version, out)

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
        self.assertTrue(wait_for(lambda: not s.tray_icons(), 10), "the icon stayed")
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
        # The first line as ever, then the reason: a desktop user never sees stderr.
        # The tool prints the box's line breaks as "~".
        first, _, reason = text.replace("\n", "~").partition("~")
        self.assertEqual(first.strip(), "Cannot open the serial port (COM0)")
        self.assertTrue(reason.strip("~ \r"), "the box gives no reason")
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
        with open(second.path("stderr.txt"), "wb") as err:
            p2 = subprocess.Popen(["wine", second.exe, "a", "b c"], env=s.env, cwd=second.dir,
                                  stdout=subprocess.DEVNULL, stderr=err)
        self.programs.append(p2)
        self.assertEqual(p2.wait(30), 0)
        # It names the copy that runs, with that copy's settings file.
        said = slurp(second.path("stderr.txt")).decode(errors="replace")
        self.assertIn(f"a copy already runs for {windows_path(first.path('Scrivlet.ini'))} "
                      f"(process ", said)
        # Its icon showed for a moment and went with it.
        self.assertTrue(wait_for(lambda: len(s.tray_icons()) == 1, 10), s.tray_icons())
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

    def test_status_window_from_the_tray_menu_follows_a_scale(self):
        s = self.session
        inst = Installation(s, self.ini())
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        self.assertTrue(wait_for(lambda: len(s.tray_icons()) == 1), "the icon did not dock")
        s.choose("Status...")
        title = "Scrivlet status"

        def child(control):
            rc, out = s.tool("child", "ScrivletStatus", title, str(control))
            if rc != 0:
                return None
            left, top, right, bottom, text = (out.split(" ", 4) + [""])[:5]
            return int(left), int(top), int(right), int(bottom), text

        self.assertTrue(wait_for(lambda: child(101) is not None, 20), "no status window")

        def weigh(values):
            for v in values:
                s.send(5, b"ST,GS,+%08.2fkg\r\n" % v)
                time.sleep(0.05)

        def plot():
            # Between the statistics (control 102) and the lines (103).
            stats, lines = child(102), child(103)
            x, y = stats[0], stats[3] + 4
            w, h = stats[2] - stats[0], lines[1] - 6 - y
            return s.x_bytes("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "rgb:-")

        weigh([10 + i * 0.5 for i in range(30)])
        self.assertTrue(wait_for(lambda: child(101)[4] == "24.5 kg"), child(101))
        time.sleep(0.5)
        before = plot()
        weigh([25 - i * 0.25 for i in range(40)])
        self.assertTrue(wait_for(lambda: child(101)[4] == "15.25 kg"), child(101))
        time.sleep(0.5)
        self.assertNotEqual(before, plot(), "the plot did not change")
        self.assertTrue(child(102)[4].startswith("min 10 kg   max 25 kg"), child(102))
        # Kept beside the build for a person to look at.
        artefacts = os.path.join(os.path.dirname(os.path.abspath(ARGS.exe)), "artefacts")
        os.makedirs(artefacts, exist_ok=True)
        s.x("import", "-window", "root", os.path.join(artefacts, "status_window_wine.png"))

        # Closed, it changes nothing in capture.
        self.assertEqual(s.tool("close", "ScrivletStatus", title)[0], 0)
        self.assertTrue(wait_for(lambda: child(101) is None), "the window stayed")
        s.send(5, b"after the window\r\n")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"after the window"))
        self.assertEqual(s.tool("close", "TApplication", "Scrivlet")[0], 0)
        self.assertEqual(p.wait(30), 0)

    def test_settings_says_restart_then_opens_notepad(self):
        s = self.session
        # A path with blanks, longer than 80 characters: it reaches Notepad whole.
        inst = Installation(s, self.ini(), folder="with blank " + "x" * 90)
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

    def test_a_session_that_may_still_be_cancelled_gets_the_log_written_out(self):
        s = self.session
        inst = Installation(s, self.ini())
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        s.send(5, b"under a block\r")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"under a block"))
        self.assertEqual(slurp(inst.path("Scrivlet.log")), b"")
        # Asked whether it may end, it agrees and writes out, but runs on.
        self.assertEqual(s.tool("query-end", "TApplication", "Scrivlet"), (0, "1"))
        self.assertEqual(slurp(inst.path("Scrivlet.log")), b"under a block\r")
        self.assertIsNone(p.poll())
        s.send(5, b"after\r")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"after"))
        s.tool("close", "TApplication", "Scrivlet")
        self.assertEqual(p.wait(30), 0)
        self.assertEqual(slurp(inst.path("Scrivlet.log")), b"under a block\rafter\r")

    def test_port_that_goes_away_comes_back_by_itself_and_the_log_shows_the_gap(self):
        s = self.session
        # One header an hour: the one after the gap is there because of the gap.
        inst = Installation(s, self.ini(extra="LogTimeStamps=3600000\n"))
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        s.send(5, b"before\r")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"before"))
        s.take_line_away(5)
        # No box stands in the way of the return.
        self.assertIsNone(s.box("Scrivlet", timeout=3))
        s.give_line_back(5)
        # The program tries once a second; what is sent before it is back is lost.
        time.sleep(3)
        s.send(5, b"after\r")
        self.assertTrue(wait_for(lambda: slurp(inst.path("latest.txt")) == b"after"))
        self.assertIsNone(p.poll())
        s.tool("close", "TApplication", "Scrivlet")
        self.assertEqual(p.wait(30), 0)
        self.assertRegex(slurp(inst.path("Scrivlet.log")),
                         b"^" + HEADER + rb"0\]\r\nbefore\r" + HEADER + rb"7\]\r\nafter\r$")

    def test_a_reader_polling_the_latest_line_file_never_sees_a_part_of_a_line(self):
        s = self.session
        inst = Installation(s, self.ini())
        p = self.start(inst)
        self.assertTrue(inst.capturing(p))
        latest = inst.path("latest.txt")
        s.send(5, b"before the reader\r")
        self.assertTrue(wait_for(lambda: slurp(latest) == b"before the reader"))
        # Another Windows program reads the file every millisecond throughout.
        stop = inst.path("stop")
        poller = subprocess.Popen(["wine", ARGS.poller, windows_path(latest), windows_path(stop)],
                                  env=s.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        # What it read first comes before its word that it polls.
        first_read = []
        for announced in iter(poller.stdout.readline, b""):
            if announced.strip() == b"# polling":
                break
            first_read.append(announced)
        else:
            self.fail("the poller did not start")
        lines = [b"$GPGGA,%06d,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,," % i
                 for i in range(150)]
        with open(s.tty(6), "wb", buffering=0) as port:  # COM5's partner
            for line in lines:
                port.write(line + b"\r\n")
                time.sleep(0.01)
        time.sleep(1)
        open(stop, "wb").close()
        out, _ = poller.communicate(timeout=60)
        seen = [raw[2:] for raw in b"".join(first_read + [out]).splitlines() if raw.startswith(b"= ")]
        self.assertIn(b"before the reader", seen)
        self.assertEqual([c for c in seen if c not in lines and c != b"before the reader"], [],
                         "the reader saw a part of a line")
        # With the reader gone, the next line lands.
        s.send(5, b"after the reader\r")
        self.assertTrue(wait_for(lambda: slurp(latest) == b"after the reader"))
        s.tool("close", "TApplication", "Scrivlet")
        self.assertEqual(p.wait(30), 0)
        # Nothing the replacements made is left beside the file.
        self.assertEqual(sorted(n for n in os.listdir(inst.dir) if n.endswith(".tmp")), [])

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
    parser.add_argument("--poller", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    WineTestCase.window_tool = ARGS.tool
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
