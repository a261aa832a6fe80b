#!/usr/bin/env python3
"""Many ports on one PC: N copies of the program side by side, each on a
pseudo-terminal of its own, fed paced lines, beside N `cat`s as the floor.

For each file system (a disk folder and tmpfs) and each N it runs N copies of
`scrivlet --headless --config <own ini>` for a bounded time, then N `cat`s into
a file the same way, and prints per copy:
  - CPU per line (utime+stime from /proc/<pid>/stat over the measured window),
  - peak resident memory (VmHWM),
  - the latest line's lag p50/p99: each line carries the monotonic time it was
    written to the port; a reader woken by every rename into place reads the
    file, and every line sent up to the one it holds (folded lines too) gets
    the time from its write until then,
  - replacements per second (the renames the reader saw: each one follows a
    sync of the new file),
  - a probe's 4 KiB append+fdatasync latency p50/p99 on the same file system,
    beside the copies and alone,
and checks that every capture log is byte-exact and that no read of the
latest-line file ever saw a partial line.

Exit code: 0 figures printed, 1 a check failed, 2 the bench could not run.
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty

LINE_BYTES = 69  # with its CR LF
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024

IN_MOVED_TO = 0x80
IN_CLOSE_WRITE = 0x08
IN_NONBLOCK = 0o4000
IN_CLOEXEC = 0o2000000


class BenchError(Exception):
    pass


def now_ns():
    return time.monotonic_ns()


def line_text(port, seq, sent_ns):
    """One 67-character line and its CR LF: port, sequence, time written, and
    a check field, so that a reader can tell a whole line from a part."""
    head = "P%02d S%09d T%016d " % (port, seq, sent_ns)
    check = "C" + hashlib.blake2s(head.encode(), digest_size=4).hexdigest()
    body = head + check + " "
    body += "x" * (LINE_BYTES - 2 - len(body))
    return body + "\r\n"


def parse_line(text):
    """(port, seq, sent_ns) of a whole line, or None."""
    if len(text) != LINE_BYTES - 2 or not text.startswith("P"):
        return None
    try:
        port = int(text[1:3])
        seq = int(text[5:14])
        sent = int(text[16:32])
    except ValueError:
        return None
    head = text[:33]
    want = "C" + hashlib.blake2s(head.encode(), digest_size=4).hexdigest()
    if text[33:42] != want or text[42:] != " " + "x" * (LINE_BYTES - 2 - 43):
        return None
    return port, seq, sent


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def peak_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for row in f:
            if row.startswith("VmHWM:"):
                return int(row.split()[1])
    return 0


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100.0 * len(s)))]


class Inotify:
    def __init__(self):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self._add = libc.inotify_add_watch
        self._add.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32]
        self.fd = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise BenchError("inotify_init1: " + os.strerror(ctypes.get_errno()))
        self.dirs = {}

    def watch(self, folder, key):
        wd = self._add(self.fd, folder.encode(), IN_MOVED_TO | IN_CLOSE_WRITE)
        if wd < 0:
            raise BenchError("inotify_add_watch %s: %s" % (folder, os.strerror(ctypes.get_errno())))
        self.dirs[wd] = key

    def read(self):
        """The keys of the folders whose latest.txt changed, once each."""
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return {}
        touched = {}
        at = 0
        while at < len(data):
            wd, _mask, _cookie, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0")
            at += 16 + length
            if name == b"latest.txt":
                key = self.dirs[wd]
                touched[key] = touched.get(key, 0) + 1
        return touched

    def close(self):
        os.close(self.fd)


class Copy:
    """One port and whatever reads it."""

    def __init__(self, index, folder, program):
        self.index = index
        self.folder = folder
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.slave_path = os.ttyname(self.slave)
        self.sent = hashlib.sha256()
        self.sent_bytes = 0
        self.seq = 0
        self.lines_in_window = 0
        self.proc = None
        self.program = program
        self.lags = []
        self.sent_at = []  # (time written, in the window) of each line, by sequence
        self.seen = -1  # the newest sequence the file was seen holding
        self.renames = 0
        self.partial = 0
        self.reads = 0

    def start_scrivlet(self, output="latest.txt"):
        os.makedirs(self.folder + "/run", mode=0o700)
        with open(self.folder + "/Scrivlet.ini", "w") as f:
            f.write("[General]\nCOMPort=1\nCOMSpeed=115200\nLogData=1\nLogFile=cap.log\n"
                    "LogTimeStamps=0\nOutputFile=%s\nCOMDevice=%s\n" % (output, self.slave_path))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.folder,
               "XDG_RUNTIME_DIR": self.folder + "/run", "LANG": "C.UTF-8"}
        self.proc = subprocess.Popen(
            [self.program, "--headless", "--config", self.folder + "/Scrivlet.ini"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.folder + "/stderr.txt", "w"), cwd=self.folder)

    def start_cat(self):
        out = open(self.folder + "/cap.log", "w")
        self.proc = subprocess.Popen(["cat", self.slave_path], stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.DEVNULL)
        out.close()

    def ready(self, is_cat):
        if self.proc.poll() is not None:
            raise BenchError("copy %d ended at start (%s): %s" % (
                self.index, self.proc.returncode, self.messages()))
        if not is_cat:
            return os.path.exists(self.folder + "/cap.log")
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (self.proc.pid, fd)) == self.slave_path
                       for fd in os.listdir("/proc/%d/fd" % self.proc.pid))
        except OSError:
            return False

    def messages(self):
        try:
            with open(self.folder + "/stderr.txt") as f:
                return f.read().strip()
        except OSError:
            return ""

    def feed(self, in_window):
        at = now_ns()
        text = line_text(self.index, self.seq, at).encode()
        self.sent_at.append((at, in_window))
        try:
            n = os.write(self.master, text)
        except OSError as e:
            raise BenchError("port %d refused a line (%s): copy %d stopped reading?" % (
                self.index, e, self.index))
        if n != len(text):
            raise BenchError("port %d took %d of %d bytes" % (self.index, n, len(text)))
        self.sent.update(text)
        self.sent_bytes += len(text)
        self.seq += 1
        if in_window:
            self.lines_in_window += 1

    def read_latest(self, in_window):
        try:
            with open(self.folder + "/latest.txt", "rb") as f:
                text = f.read()
        except FileNotFoundError:
            return
        at = now_ns()
        self.reads += 1
        parsed = parse_line(text.decode("latin-1"))
        if parsed is None or parsed[0] != self.index:
            self.partial += 1
            return
        # Every line up to this one waited until now for the file to hold it
        # or a newer one, folded lines included.
        for seq in range(self.seen + 1, min(parsed[1], len(self.sent_at) - 1) + 1):
            sent, counted = self.sent_at[seq]
            if counted and in_window:
                self.lags.append((at - sent) / 1e6)
        self.seen = max(self.seen, parsed[1])

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def probe_latencies(folder, seconds, pace_s=0.02):
    """4 KiB append + fdatasync, one every pace_s, for `seconds`: the
    latencies in ms. Run in a process of its own."""
    code = (
        "import os,sys,time\n"
        "fd=os.open(sys.argv[1],os.O_WRONLY|os.O_CREAT|os.O_APPEND,0o600)\n"
        "b=b'p'*4096;end=time.monotonic()+float(sys.argv[2]);out=[]\n"
        "while time.monotonic()<end:\n"
        " t=time.monotonic_ns();os.write(fd,b);os.fdatasync(fd)\n"
        " out.append((time.monotonic_ns()-t)/1e6);time.sleep(float(sys.argv[3]))\n"
        "print(' '.join('%.3f'%x for x in out))\n")
    return subprocess.Popen([sys.executable, "-c", code, folder + "/probe.dat", str(seconds),
                             str(pace_s)], stdout=subprocess.PIPE, text=True)


def probe_result(proc):
    out, _ = proc.communicate(timeout=120)
    return [float(x) for x in out.split()]


def run_set(args, program, fs_name, base, n, is_cat, failures, output=True):
    """One set: n copies (or cats) for args.seconds. A dict of figures."""
    top = tempfile.mkdtemp(prefix="scrivlet-scale-%s-%d-" % ("cat" if is_cat else "prog", n),
                           dir=base)
    copies = []
    notify = None
    probe = None
    attached = None
    try:
        for i in range(n):
            folder = "%s/c%02d" % (top, i)
            os.makedirs(folder, mode=0o700)
            copies.append(Copy(i, folder, program))
        for c in copies:
            c.start_cat() if is_cat else c.start_scrivlet("latest.txt" if output else "")
        deadline = time.monotonic() + 10
        for c in copies:
            while not c.ready(is_cat):
                if time.monotonic() > deadline:
                    raise BenchError("copy %d did not open its port within 10 s" % c.index)
                time.sleep(0.005)
        if not is_cat and output:
            notify = Inotify()
            for c in copies:
                notify.watch(c.folder, c.index)

        interval_ns = int(args.interval_ms * 1e6)
        start = now_ns()
        warm_end = start + int(args.warmup * 1e9)
        end = warm_end + int(args.seconds * 1e9)
        # Each port on its own phase, spread over the interval.
        due = [start + interval_ns * i // n for i in range(n)]
        ticks0 = None
        window_start = None
        late_max = 0
        while True:
            t = now_ns()
            if ticks0 is None and t >= warm_end:
                ticks0 = [cpu_ticks(c.proc.pid) for c in copies]
                own0 = os.times()
                window_start = t
                probe = probe_latencies(base, args.seconds) if args.probe else None
                if args.attach and not is_cat:
                    command = args.attach.replace("%p", str(copies[0].proc.pid))
                    attached = subprocess.Popen(["sh", "-c", "exec " + command])
            if t >= end:
                break
            in_window = ticks0 is not None
            for i, c in enumerate(copies):
                if due[i] <= t:
                    late_max = max(late_max, t - due[i])
                    c.feed(in_window)
                    due[i] += interval_ns
            next_due = min(due)
            wait = max(0, next_due - now_ns()) / 1e9
            if notify is not None:
                r, _, _ = select.select([notify.fd], [], [], wait)
                if r:
                    for key, count in notify.read().items():
                        copies[key].renames += count if in_window else 0
                        copies[key].read_latest(in_window)
            elif wait > 0:
                time.sleep(wait)
        window = (now_ns() - window_start) / 1e9
        ticks1 = [cpu_ticks(c.proc.pid) for c in copies]
        own1 = os.times()
        if attached is not None:
            attached.send_signal(signal.SIGINT)
            attached.wait(timeout=30)
        peaks = [peak_kib(c.proc.pid) for c in copies]
        probe_beside = probe_result(probe) if probe is not None else []
        # Let the last lines land, then end every copy.
        settle = time.monotonic() + 2
        for c in copies:
            while time.monotonic() < settle:
                try:
                    if os.path.getsize(c.folder + "/cap.log") >= c.sent_bytes:
                        break
                except OSError:
                    pass
                time.sleep(0.01)
        for c in copies:
            c.proc.send_signal(signal.SIGTERM)
        for c in copies:
            try:
                code = c.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                c.proc.kill()
                code = "none (killed after 15 s)"
            if code != 0 and not (is_cat and code == -signal.SIGTERM):
                failures.append("%s %s N=%d copy %d ended with %s: %s" % (
                    fs_name, program, n, c.index, code, c.messages()))
        # The last state of each latest-line file counts as a read too.
        for c in copies:
            if notify is not None:
                c.read_latest(False)
            with open(c.folder + "/cap.log", "rb") as f:
                got = f.read()
            if hashlib.sha256(got).digest() != c.sent.digest():
                failures.append("%s %s N=%d copy %d: log of %d bytes, %d sent, not byte-exact" % (
                    fs_name, program, n, c.index, len(got), c.sent_bytes))
            if c.partial:
                failures.append("%s N=%d copy %d: %d of %d reads of the latest-line file were "
                                "not a whole line" % (fs_name, n, c.index, c.partial, c.reads))
        lines = sum(c.lines_in_window for c in copies)
        cpu_s = [(b - a) / CLK_TCK for a, b in zip(ticks0, ticks1)]
        lags = [x for c in copies for x in c.lags]
        return {
            "lines": lines,
            "cores": sum(cpu_s) / window,
            "us_per_line": sum(cpu_s) * 1e6 / max(1, lines),
            "us_per_line_max": max(cpu_s[i] * 1e6 / max(1, c.lines_in_window)
                                   for i, c in enumerate(copies)),
            "peak_kib": max(peaks),
            "lag50": percentile(lags, 50),
            "lag99": percentile(lags, 99),
            "syncs": sum(c.renames for c in copies) / window,
            "probe50": percentile(probe_beside, 50),
            "probe99": percentile(probe_beside, 99),
            "late_ms": late_max / 1e6,
            "reads": sum(c.reads for c in copies),
            "own_cores": (own1.user + own1.system - own0.user - own0.system) / window,
        }
    finally:
        for c in copies:
            if c.proc is not None and c.proc.poll() is None:
                c.proc.kill()
                c.proc.wait()
            c.close()
        if notify is not None:
            notify.close()
        if probe is not None and probe.poll() is None:
            probe.kill()
            probe.wait()
        if not args.keep:
            shutil.rmtree(top, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--program", action="append", default=[], metavar="[NAME=]PATH",
                   help="the scrivlet executable (default: build/linux/scrivlet); given more "
                   "than once, each runs in turn in every set, e.g. --program before=/tmp/old "
                   "--program after=build/linux/scrivlet")
    p.add_argument("--counts", default="1,8,32", help="copies side by side (default 1,8,32)")
    p.add_argument("--seconds", type=float, default=20, help="measured window per set (20)")
    p.add_argument("--warmup", type=float, default=1, help="fed but not measured (1 s)")
    p.add_argument("--interval-ms", type=float, default=6,
                   help="time between one port's 69-byte lines (6)")
    p.add_argument("--disk", default="/var/tmp", help="a folder on disk (/var/tmp)")
    p.add_argument("--tmpfs", default="/dev/shm", help="a folder on tmpfs (/dev/shm)")
    p.add_argument("--fs", default="disk,tmpfs", help="which of the two (default both)")
    p.add_argument("--without-file", action="store_true",
                   help="also the first program with OutputFile empty: capture alone")
    p.add_argument("--no-cat", action="store_true", help="skip the cat floor")
    p.add_argument("--no-probe", dest="probe", action="store_false",
                   help="no 4 KiB append+fdatasync probe")
    p.add_argument("--attach", metavar="CMD",
                   help="diagnosis: over the measured window of each program's set, run CMD "
                   "(%%p = the first copy's pid), ended with SIGINT, e.g. "
                   "--attach 'strace -c -f -p %%p -o /tmp/strace.txt'")
    p.add_argument("--verbose", action="store_true", help="the bench's own cost too")
    p.add_argument("--keep", action="store_true", help="leave the scratch folders behind")
    args = p.parse_args()
    programs = []
    for given in args.program or [os.path.join(here, "..", "build", "linux", "scrivlet")]:
        name, _, path = given.rpartition("=")
        path = os.path.abspath(path)
        if not os.access(path, os.X_OK):
            print("scale bench: no program at %s (build the scrivlet target)" % path,
                  file=sys.stderr)
            return 2
        programs.append((name or "scrivlet", path))
    try:
        counts = [int(x) for x in args.counts.split(",")]
        if any(c < 1 or c > 99 for c in counts):
            raise ValueError
    except ValueError:
        print("scale bench: --counts wants whole numbers 1..99, e.g. 1,8,32", file=sys.stderr)
        return 2
    folders = {"disk": args.disk, "tmpfs": args.tmpfs}
    chosen = [f for f in args.fs.split(",") if f]
    if any(f not in folders for f in chosen):
        print("scale bench: --fs takes disk, tmpfs or both", file=sys.stderr)
        return 2

    failures = []
    print("scale bench: %s; %d-byte lines every %g ms per port, %g s measured per set; "
          "%d cores" % (", ".join("%s=%s" % p for p in programs), LINE_BYTES, args.interval_ms, args.seconds,
                        os.cpu_count()))
    print("columns: cores = CPU of all copies together / wall time; us/line = CPU per line "
          "(all copies, and the worst copy); lag = from a line's write to the port until the "
          "latest-line file holds it or a newer line (every line sent counts, folded ones "
          "too); syncs/s = replacements of all copies per second; probe = "
          "4 KiB append+fdatasync beside them (alone on its own row)")
    try:
        for fs_name in chosen:
            base = folders[fs_name]
            if args.probe:
                alone = probe_result(probe_latencies(base, min(args.seconds, 10)))
                print("\n[%s: %s] probe alone: p50 %.2f ms, p99 %.2f ms (%d syncs)" % (
                    fs_name, base, percentile(alone, 50), percentile(alone, 99), len(alone)))
            print("%-12s %3s %7s %8s %8s %8s %7s %7s %8s %8s %8s" % (
                "reader", "N", "cores", "us/line", "worst", "peakKiB", "lag50", "lag99",
                "syncs/s", "probe50", "probe99"))
            for n in counts:
                sets = [(name, False, path, True) for name, path in programs]
                if args.without_file:
                    sets += [(programs[0][0] + "-nofile", False, programs[0][1], False)]
                sets += [] if args.no_cat else [("cat", True, "cat", True)]
                for name, is_cat, path, output in sets:
                    r = run_set(args, path, fs_name, base, n, is_cat, failures, output)
                    if is_cat or not output:
                        print("%-12s %3d %7.3f %8.0f %8.0f %8d %7s %7s %8s %8.2f %8.2f" % (
                            name, n, r["cores"], r["us_per_line"], r["us_per_line_max"],
                            r["peak_kib"], "-", "-", "-", r["probe50"], r["probe99"]))
                    else:
                        print("%-12s %3d %7.3f %8.0f %8.0f %8d %7.2f %7.2f %8.0f %8.2f %8.2f" % (
                            name, n, r["cores"], r["us_per_line"], r["us_per_line_max"],
                            r["peak_kib"], r["lag50"], r["lag99"], r["syncs"], r["probe50"],
                            r["probe99"]))
                    print("          (feeder and reader: %.3f cores; %d reads of the latest-line "
                          "files)" % (r["own_cores"], r["reads"])) if args.verbose else None
                    if r["late_ms"] > 5:
                        print("          (the feeder ran up to %.1f ms late: the machine was busy)"
                              % r["late_ms"])
                    sys.stdout.flush()
    except BenchError as e:
        print("scale bench: %s" % e, file=sys.stderr)
        return 2
    for f in failures:
        print("FAILED: " + f)
    print("\nchecks: every capture log byte-exact, every copy ended 0, every read of a "
          "latest-line file a whole line: %s" % ("no" if failures else "yes"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
