#!/usr/bin/env python3
"""Line delay of a capturing program while clients sit on its control socket.

Usage: control_clients_bench.py PROGRAM [MARKS]  (MARKS: marked lines per run, 20)

Runs PROGRAM headless on a socat pseudo-terminal, beside a flood of lines,
once with no client and once with a client that sends one byte every 0.8 s
and five that say nothing; prints the delay of marked lines into the capture
log, how --status fares and how long SIGTERM takes.
"""

import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time


def wait_for(condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.002)
    return False


def slurp(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def run(program, with_clients, marks):
    work = tempfile.mkdtemp(prefix="scrivlet-control-bench-")
    runtime = os.path.join(work, "run")
    os.mkdir(runtime, 0o700)
    shutil.copy(program, os.path.join(work, "scrivlet"))
    device, far = os.path.join(work, "dev"), os.path.join(work, "far")
    socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={device}",
                              f"pty,raw,echo=0,link={far}"], stderr=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(device) and os.path.exists(far), 5)
    with open(os.path.join(work, "Scrivlet.ini"), "w") as f:
        f.write(f"[General]\nCOMDevice={device}\nCOMSpeed=115200\nLogData=1\n")
    env = {"PATH": "/usr/bin:/bin", "HOME": work, "XDG_RUNTIME_DIR": runtime}
    exe = os.path.join(work, "scrivlet")
    prog = subprocess.Popen([exe, "--headless"], env=env, stderr=subprocess.DEVNULL)
    log = os.path.join(work, "Scrivlet.log")
    wait_for(lambda: os.path.exists(log), 5)
    done = threading.Event()
    threads, idle = [], []
    # Never blocking: a program that stalls must not stall the benchmark.
    out = os.open(far, os.O_WRONLY | os.O_NONBLOCK)
    lock = threading.Lock()

    def send(text, deadline=None):
        """Sends all of `text` by `deadline` (monotonic); False when it could not."""
        while text:
            with lock:
                try:
                    text = text[os.write(out, text):]
                    continue
                except BlockingIOError:
                    pass
            if deadline is None or time.monotonic() > deadline:
                return False
            time.sleep(0.001)
        return True

    if with_clients:
        path = glob.glob(os.path.join(runtime, "*.sock"))[0]

        def slow():
            while not done.is_set():
                try:
                    s = socket.socket(socket.AF_UNIX)
                    s.connect(path)
                    while not done.is_set():
                        s.send(b"x")
                        time.sleep(0.8)
                except OSError:
                    time.sleep(0.01)

    def flood():
        i = 0
        while not done.is_set():
            send(b"flood %d\r" % i)
            i += 1
            time.sleep(0.002)

    threads.append(threading.Thread(target=flood, daemon=True))
    threads[-1].start()
    if with_clients:
        for target in (slow,):
            threads.append(threading.Thread(target=target, daemon=True))
            threads[-1].start()
        for _ in range(5):
            s = socket.socket(socket.AF_UNIX)
            s.connect(path)
            idle.append(s)
    delays = []
    for i in range(marks):
        time.sleep(0.15)
        mark = b"mark %d\r" % i
        start = time.monotonic()
        if not send(mark, start + 30) or not wait_for(lambda: mark in slurp(log), 30):
            delays.append(float("inf"))
            continue
        delays.append(time.monotonic() - start)
    start = time.monotonic()
    status = subprocess.run([exe, "--status"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    status_time = time.monotonic() - start
    start = time.monotonic()
    prog.send_signal(signal.SIGTERM)
    try:
        code = prog.wait(60)
    except subprocess.TimeoutExpired:
        prog.kill()
        code = "killed, still running after 60 s"
        prog.wait()
    end_time = time.monotonic() - start
    done.set()
    os.close(out)
    socat.kill()
    socat.wait()
    shutil.rmtree(work, ignore_errors=True)
    delays.sort()
    name = "slow + 5 idle clients" if with_clients else "no client"
    print(flush=True, *[f"{name:22} line delay median {delays[len(delays) // 2] * 1000:7.1f} ms, "
          f"worst {delays[-1] * 1000:7.1f} ms; --status exit {status.returncode} "
          f"in {status_time:.2f} s; SIGTERM ends it in {end_time:.2f} s (exit {code})"])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    marks = int(sys.argv[2]) if len(sys.argv) == 3 else 20
    for with_clients in (False, True):
        run(os.path.abspath(sys.argv[1]), with_clients, marks)


if __name__ == "__main__":
    main()
