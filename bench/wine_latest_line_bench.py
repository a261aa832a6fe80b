#!/usr/bin/env python3
"""Lines another Windows program never sees in the latest-line file, under
Wine: a stream of NMEA-like lines at a serial line's pace goes into the COM
port of Scrivlet.exe while latest_line_poller.exe reads the file every
millisecond. Prints, per program, how many lines the reader never saw, how
many of its reads were refused or found a part of a line, and whether the
file ends with the last line. Prints figures; it is not a test.

  python3 bench/wine_latest_line_bench.py \\
      --tool build/windows/tests/windows/scrivlet_window_tool.exe \\
      --poller build/windows/tests/windows/scrivlet_latest_line_poller.exe \\
      --exe now=build/windows/Scrivlet.exe [--exe before=old/Scrivlet.exe] \\
      [--lines 600] [--baud 9600] [--runs 1]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "windows"))
from wine_session import WineSession, slurp, wait_for, windows_path  # noqa: E402

SENTENCE = re.compile(rb"^\$GPGGA,(\d{6}),4807\.038,N,01131\.000,E,1,08,0\.9,545\.4,M,46\.9,M,,\*[0-9A-F]{2}$")


def sentence(number):
    body = b"GPGGA,%06d,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,," % number
    checksum = 0
    for byte in body:
        checksum ^= byte
    return b"$" + body + b"*%02X" % checksum


def run(session, args, label, exe):
    folder = os.path.join(session.root, f"{label}-{time.monotonic_ns()}")
    os.makedirs(folder)
    shutil.copy(exe, os.path.join(folder, "Scrivlet.exe"))
    with open(os.path.join(folder, "Scrivlet.ini"), "wb") as f:
        f.write(b"[General]\r\nCOMPort=5\r\nCOMSpeed=%d\r\nOutputFile=latest.txt\r\n" % args.baud)
    program = subprocess.Popen(["wine", os.path.join(folder, "Scrivlet.exe")], env=session.env,
                               cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    latest = os.path.join(folder, "latest.txt")
    stop = os.path.join(folder, "stop")
    try:
        if not wait_for(lambda: os.path.exists(os.path.join(folder, "Scrivlet.log")) or
                        program.poll() is not None, 30) or program.poll() is not None:
            raise RuntimeError(f"{label}: Scrivlet.exe did not open the port")
        # The file exists before the stream, as it does for a reader that was there first.
        session.send(5, sentence(999999) + b"\r\n")
        wait_for(lambda: slurp(latest) == sentence(999999), 10)
        poller = subprocess.Popen(["wine", args.poller, windows_path(latest), windows_path(stop)],
                                  env=session.env, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        for announced in iter(poller.stdout.readline, b""):
            if announced.strip() == b"# polling":
                break
        else:
            raise RuntimeError("the poller did not start")
        pace = 10 / args.baud  # seconds a byte takes: start bit, 8 data bits, stop bit
        start = time.monotonic()
        sent = 0
        with open(session.tty(6), "wb", buffering=0) as port:  # COM5's partner
            for number in range(args.lines):
                line = sentence(number) + b"\r\n"
                port.write(line)
                sent += len(line)
                # Keep to the line's speed, not to the sleeps'.
                delay = start + sent * pace - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        streamed = time.monotonic() - start
        # The last line's chance to land while the reader still reads.
        last = sentence(args.lines - 1)
        landed = wait_for(lambda: slurp(latest) == last, args.settle, 0.01)
        open(stop, "wb").close()
        out, _ = poller.communicate(timeout=60)
    finally:
        session.tool("close", "TApplication", "Scrivlet")
        try:
            program.wait(30)
        except subprocess.TimeoutExpired:
            program.kill()
    seen, partial = set(), 0
    stats = {}
    for raw in out.splitlines():
        if raw.startswith(b"= "):
            content = raw[2:]
            m = SENTENCE.match(content)
            if m and content == sentence(int(m.group(1))):
                seen.add(int(m.group(1)))
            else:
                partial += 1
        elif raw.startswith(b"# reads"):
            fields = raw.split()
            stats = dict(zip(fields[1::2], (int(v) for v in fields[2::2])))
    never = len([n for n in range(args.lines) if n not in seen])
    leftovers = [n for n in os.listdir(folder) if n.endswith(".tmp")]
    return {"never seen": never, "of": args.lines, "partial reads": partial,
            "reads": stats.get(b"reads"), "refused opens": stats.get(b"refused"),
            "last line lands": landed, "stream s": round(streamed, 1),
            "temporary files left": len(leftovers)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--poller", required=True)
    p.add_argument("--exe", action="append", required=True, help="label=path")
    p.add_argument("--lines", type=int, default=600)
    p.add_argument("--baud", type=int, default=9600)
    p.add_argument("--runs", type=int, default=1)
    p.add_argument("--settle", type=float, default=5, help="seconds the last line has to land")
    args = p.parse_args()
    session = WineSession(args.tool)
    try:
        print(f"{args.lines} lines at {args.baud} baud, a reader polling every millisecond")
        for _ in range(args.runs):
            for given in args.exe:
                label, exe = given.split("=", 1)
                print(f"  {label:8} {run(session, args, label, exe)}", flush=True)
    finally:
        session.close()


if __name__ == "__main__":
    main()
