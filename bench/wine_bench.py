#!/usr/bin/env python3
"""Scrivlet.exe under Wine beside the Linux program and cat, on the same kind
of port (a socat pseudo-terminal pair) in one run. Prints figures; it is not
a test.

  throughput  a stream of every byte value in CR or CR LF lines, byte-exact
  latency     a line's CR written to the port until the latest-line file holds it
  idle        CPU time and wake-ups of an idle program over a window of seconds

  python3 bench/wine_bench.py --exe build/windows/Scrivlet.exe \\
      --tool build/windows/tests/windows/scrivlet_window_tool.exe \\
      --linux build/linux/scrivlet [--stream-mib 16] [--lines 300] [--idle-seconds 10]
"""

import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "windows"))
from wine_session import WineSession, slurp, wait_for  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def stream(size, seed=1):
    """Every byte value, in lines ended by CR or CR LF; ends with a known line."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size - 32:
        n = rnd.randint(8, 80)
        out += bytes(rnd.randint(0, 255) for _ in range(n))
        out += b"\r\n" if rnd.random() < 0.5 else b"\r"
    out += b"the end of the stream\r\n"
    return bytes(out)


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def pid_of(pattern):
    out = subprocess.run(["pgrep", "-n", "-f", pattern], stdout=subprocess.PIPE).stdout.split()
    return int(out[0]) if out else None


class Reader:
    """One program reading the port: Scrivlet.exe, the Linux program or cat."""

    def __init__(self, session, kind, args, port=5):
        self.s, self.kind, self.port = session, kind, port
        self.dir = os.path.join(session.root, f"{kind}-{time.monotonic_ns()}")
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "cap.log")
        self.latest = os.path.join(self.dir, "latest.txt")
        ini = (f"[General]\r\nCOMPort={port}\r\nCOMSpeed=115200\r\nLogFile=cap.log\r\n"
               f"OutputFile=latest.txt\r\n")
        if kind == "exe":
            # Wine cannot read back a line left at a speed of the kernel's
            # free form (as the Linux program sets it), and fails the open.
            subprocess.run(["stty", "-F", session.tty(port), "115200"], check=True)
            exe = os.path.join(self.dir, "Scrivlet.exe")
            shutil.copy(args.exe, exe)
            argv, env = ["wine", exe], session.env
        elif kind == "linux":
            exe = os.path.join(self.dir, "scrivlet")
            shutil.copy(args.linux, exe)
            ini += f"COMDevice={session.tty(port)}\r\n"
            argv = [exe, "--headless"]
            env = {"PATH": os.environ["PATH"], "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir}
        else:
            # A program before it left the line with reads that return at once,
            # which cat would take for the end of its input.
            tty = session.tty(port)
            argv, env = ["sh", "-c", f"stty -F {tty} min 1 time 0 && exec cat {tty} > {self.log}"], None
        with open(os.path.join(self.dir, "Scrivlet.ini"), "w") as f:
            f.write(ini)
        self.process = subprocess.Popen(argv, env=env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        if kind == "cat":
            wait_for(lambda: os.path.exists(self.log), 10)
            time.sleep(0.3)
        elif not wait_for(lambda: os.path.exists(self.log) or self.process.poll() is not None, 20):
            raise RuntimeError(f"{kind} did not open the port")
        self.pid = pid_of(os.path.join(self.dir, "Scrivlet.exe")) if kind == "exe" else self.process.pid

    def stop(self):
        if self.kind == "exe":
            self.s.tool("close", "TApplication", "Scrivlet")
        else:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)


def throughput(session, args, kind, data):
    r = Reader(session, kind, args)
    cpu0 = cpu_ticks(r.pid)
    start = time.monotonic()
    writer = threading.Thread(target=session.send, args=(5, data))
    writer.start()
    # The program keeps up to 127 bytes for the end; cat writes everything.
    wait_for(lambda: os.path.getsize(r.log) >= len(data) - 127, 600, 0.01)
    elapsed = time.monotonic() - start
    cpu = (cpu_ticks(r.pid) - cpu0) / TICK
    writer.join()
    r.stop()
    exact = slurp(r.log) == data
    mb = len(data) / 1e6
    return {"MB/s": mb / elapsed, "CPU ms/MB": 1000 * cpu / mb, "exact": exact}


def latency(session, args, kind, lines, interval):
    r = Reader(session, kind, args)
    samples = []
    with open(session.tty(6), "wb", buffering=0) as port:  # COM5's partner
        for i in range(lines):
            line = b"reading %06d" % i
            port.write(line)
            time.sleep(0.002)
            t0 = time.perf_counter()
            port.write(b"\r")
            deadline = t0 + 5
            while slurp(r.latest) != line and time.perf_counter() < deadline:
                pass
            samples.append((time.perf_counter() - t0) * 1000)
            time.sleep(interval)
    r.stop()
    samples.sort()
    return {"median ms": statistics.median(samples), "p99 ms": samples[int(len(samples) * 0.99) - 1],
            "max ms": samples[-1]}


def idle(session, args, kind, seconds):
    r = Reader(session, kind, args)
    session.send(5, b"one line\r\n")
    time.sleep(1)
    server = pid_of("wineserver") if kind == "exe" else None
    before = (cpu_ticks(r.pid), switches(r.pid), cpu_ticks(server) if server else 0)
    time.sleep(seconds)
    after = (cpu_ticks(r.pid), switches(r.pid), cpu_ticks(server) if server else 0)
    r.stop()
    result = {"CPU ticks": after[0] - before[0], "context switches": after[1] - before[1]}
    if server:
        result["wineserver ticks"] = after[2] - before[2]
    return result


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--tool", required=True)
    p.add_argument("--linux")
    p.add_argument("--stream-mib", type=float, default=16)
    p.add_argument("--lines", type=int, default=300)
    p.add_argument("--interval-ms", type=float, default=5)
    p.add_argument("--idle-seconds", type=float, default=10)
    args = p.parse_args()
    session = WineSession(args.tool)
    try:
        kinds = ["exe"] + (["linux"] if args.linux else []) + ["cat"]
        data = stream(int(args.stream_mib * 1024 * 1024))
        print(f"throughput, {len(data)} bytes through a socat pseudo-terminal pair")
        for kind in kinds:
            print(f"  {kind:6} {throughput(session, args, kind, data)}", flush=True)
        print(f"latency, {args.lines} lines {args.interval_ms} ms apart")
        for kind in kinds[:-1]:
            print(f"  {kind:6} {latency(session, args, kind, args.lines, args.interval_ms / 1000)}",
                  flush=True)
        print(f"idle for {args.idle_seconds} s")
        for kind in kinds[:-1]:
            print(f"  {kind:6} {idle(session, args, kind, args.idle_seconds)}", flush=True)
    finally:
        session.close()


if __name__ == "__main__":
    main()
