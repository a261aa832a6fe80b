#!/usr/bin/env python3
"""The Debian packages as an administrator meets them.

cpack builds them from this build tree; lintian looks them over; apt-get
installs them into this machine; the service's command line runs as its
user against a socat port, as systemd would start it; then they are removed
and purged. Installing needs root: without it the test is skipped.
"""

import argparse
import grp
import os
import pathlib
import pwd
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

SKIPPED = 77
ARGS = None
INSTANCE = "pkgtest"
SETTINGS = pathlib.Path(f"/etc/scrivlet/{INSTANCE}.ini")
STATE = pathlib.Path(f"/var/lib/scrivlet/{INSTANCE}")
PORTS = pathlib.Path("/run/scrivlet-pkgtest")
CONFFILES = [pathlib.Path("/etc/logrotate.d/scrivlet"), pathlib.Path("/etc/scrivlet/example.ini")]
UNIT = pathlib.Path("/lib/systemd/system/scrivlet@.service")
PACKAGES = ("scrivlet-desktop", "scrivlet-mqtt", "scrivlet")
TOOLS = ("apt-get", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "file", "man", "socat",
         "systemd-analyze", "setpriv", "logrotate", "mosquitto", "mosquitto_sub")


def run(*argv, check=True, **kwargs):
    r = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       **kwargs)
    if check and r.returncode != 0:
        raise AssertionError(f"{shlex.join(argv)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


def wait_for(condition, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def slurp(path):
    try:
        return pathlib.Path(path).read_bytes()
    except FileNotFoundError:
        return None


def holds(pid, path):
    """Whether the process holds the file open."""
    try:
        return any(os.readlink(fd) == path for fd in pathlib.Path(f"/proc/{pid}/fd").iterdir())
    except OSError:
        return False


def installed(package):
    r = run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", package, check=False)
    return r.returncode == 0 and r.stdout.strip() not in ("", "un")


def apt_get(*argv):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *argv, env=env)


def unit_settings(text):
    """The [Service] settings of a unit file: name -> list of values."""
    settings, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            section = line
        elif section == "[Service]":
            name, _, value = line.partition("=")
            settings.setdefault(name, []).append(value)
    return settings


class ServiceInstance:
    """One instance of the installed unit, started as systemd would start it
    on this machine without systemd: its directories made, its commands run
    as its user with its environment and umask."""

    def __init__(self, unit_text, instance):
        self.settings = unit_settings(unit_text)
        self.specifiers = {"%i": instance, "%S": "/var/lib", "%t": "/run", "%%": "%"}
        user = self.one("User")
        self.user = pwd.getpwnam(user)
        self.umask = int(self.one("UMask", "0022"), 8)

    def expand(self, value):
        return re.sub(r"%[iSt%]", lambda m: self.specifiers[m.group(0)], value)

    def one(self, name, default=None):
        values = self.settings.get(name, [])
        return self.expand(values[-1]) if values else default

    def make_directories(self):
        for kind, root in (("StateDirectory", "/var/lib"), ("RuntimeDirectory", "/run")):
            mode = int(self.one(kind + "Mode", "0755"), 8)
            for name in self.expand(" ".join(self.settings.get(kind, []))).split():
                path = pathlib.Path(root, name)
                path.mkdir(parents=True, exist_ok=True)
                os.chown(path, self.user.pw_uid, self.user.pw_gid)
                path.chmod(mode)

    def environment(self):
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "HOME": self.user.pw_dir, "USER": self.user.pw_name,
               "LOGNAME": self.user.pw_name, "SHELL": self.user.pw_shell, "LANG": "C.UTF-8"}
        for value in self.settings.get("Environment", []):
            for assignment in shlex.split(self.expand(value)):
                name, _, text = assignment.partition("=")
                env[name] = text
        return env

    def command(self, line):
        argv = shlex.split(self.expand(line))
        # Prefixes that change how systemd runs a command: none is expected here.
        assert argv and argv[0][0] == "/", f"unexpected command line {line!r}"
        return ["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                "--init-groups", "--no-new-privs", "--"] + argv

    def start(self, stderr):
        self.make_directories()
        umask = self.umask
        for line in self.settings.get("ExecStartPre", []):
            run(*self.command(line), env=self.environment(), cwd="/",
                preexec_fn=lambda: os.umask(umask))
        return subprocess.Popen(self.command(self.one("ExecStart")), env=self.environment(),
                                cwd="/", stdout=subprocess.DEVNULL, stderr=stderr,
                                preexec_fn=lambda: os.umask(umask))


class DebPackagesTest(unittest.TestCase):
    """One pass through the packages' life, in order: the steps share the
    installed system, so they are one test."""

    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="scrivlet-deb-"))
        self.helpers = []
        self.addCleanup(self.clean_up)

    def clean_up(self):
        for p in self.helpers:
            if p.poll() is None:
                p.kill()
                p.wait()
        for package in PACKAGES:
            if installed(package):
                apt_get("purge", package)
        SETTINGS.unlink(missing_ok=True)
        for path in (STATE, PORTS, pathlib.Path("/run/scrivlet", INSTANCE), self.work):
            shutil.rmtree(path, ignore_errors=True)
        for path in (pathlib.Path("/etc/scrivlet"), pathlib.Path("/var/lib/scrivlet"),
                     pathlib.Path("/run/scrivlet")):
            try:
                path.rmdir()
            except OSError:
                pass

    def build_packages(self):
        out = pathlib.Path(ARGS.build, "packages")
        shutil.rmtree(out, ignore_errors=True)
        run(ARGS.cpack, "-G", "DEB", "-B", str(out), "--config",
            str(pathlib.Path(ARGS.build, "CPackConfig.cmake")))
        debs = {p.name.split("_")[0]: p for p in out.glob("*.deb")}
        self.assertEqual(sorted(debs), ["scrivlet", "scrivlet-desktop", "scrivlet-mqtt"],
                         list(out.iterdir()))
        return debs

    def check_control(self, debs):
        def depends(deb):
            field = run("dpkg-deb", "-f", str(deb), "Depends").stdout
            return {d.strip().split(" ")[0]: d.strip() for d in re.split(r"[,|]", field)}

        # The program needs the C and C++ runtimes only: a server gets neither
        # Qt nor a network library. The modules need the program of their
        # own version, and their libraries.
        # adduser: the service's user where systemd-sysusers is missing.
        self.assertEqual(set(depends(debs["scrivlet"])),
                         {"adduser", "libc6", "libgcc-s1", "libstdc++6"})
        for module, libraries in (("scrivlet-mqtt", ["libmosquitto1"]),
                                  ("scrivlet-desktop", ["libqt6widgets6", "qt6-qpa-plugins", "xdg-utils"])):
            needs = depends(debs[module])
            self.assertEqual(needs.get("scrivlet"), f"scrivlet (= {ARGS.version})", module)
            for library in libraries:
                self.assertIn(library, needs, module)
        # Every binary stripped.
        for name, deb in debs.items():
            root = self.work / name
            run("dpkg-deb", "-x", str(deb), str(root))
            binaries = [p for p in root.rglob("*") if p.is_file() and not p.is_symlink() and
                        p.read_bytes()[:4] == b"\x7fELF"]
            self.assertTrue(binaries, name)
            for binary in binaries:
                self.assertIn(", stripped", run("file", str(binary)).stdout, binary)

    def check_lintian(self, debs):
        r = run("lintian", "--fail-on", "error", *map(str, debs.values()), check=False)
        # What it says is for the report; errors fail the test.
        print(r.stdout, end="")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def check_program_and_manual(self):
        self.assertEqual(os.readlink("/usr/bin/scrivlet"), "../lib/scrivlet/scrivlet")
        version = run("scrivlet", "--version").stdout
        self.assertEqual(version, f"scrivlet {ARGS.version}\n")
        self.assertTrue(pathlib.Path("/usr/lib/scrivlet/scrivlet-desktop-qt.so").is_file())
        # The manual renders without a warning, and man finds it by name.
        # (A machine whose dpkg leaves manuals out has it in the package only.)
        page = pathlib.Path("/usr/share/man/man1/scrivlet.1.gz")
        if page.exists():
            self.assertEqual(run("man", "-w", "scrivlet").stdout.strip(), str(page))
        else:
            print(f"{page} not installed (dpkg's path-exclude?): the package's copy is read")
            page = self.work / "scrivlet" / page.relative_to("/")
        r = run("man", "--warnings", "-l", str(page), env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual(r.stderr, "")
        manual = re.sub(r".\x08", "", r.stdout)
        # --help and the manual come from one text: the same options, the same words.
        help_text = run("scrivlet", "--help").stdout
        help_options = dict(re.findall(r"^  (--\S+(?: [A-Z]+)?)\s+(.*)$", help_text, re.M))
        # The OPTIONS section: up to the next heading at the left edge.
        section = re.search(r"^OPTIONS\n(.*?)^\S", manual, re.M | re.S)
        options = section.group(1) if section else ""
        manual_options = re.findall(r"^ {7}(--\S+(?: [A-Z]+)?)", options, re.M)
        self.assertTrue(help_options)
        self.assertEqual(sorted(manual_options), sorted(help_options), manual)
        flat = " ".join(manual.split())
        for option, text in help_options.items():
            self.assertIn(" ".join(text.split()), flat, option)

    def check_unit(self):
        unit_text = UNIT.read_text()
        # Analysed offline against the installed program and manual.
        r = run("systemd-analyze", "verify", str(UNIT), check=False)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        settings = unit_settings(unit_text)
        for name, value in (("Restart", "on-failure"), ("ProtectSystem", "strict"),
                            ("NoNewPrivileges", "yes"), ("PrivateTmp", "yes"),
                            ("User", "scrivlet")):
            self.assertEqual(settings.get(name), [value], name)
        self.assertIn(settings.get("ProtectHome"), (["yes"], ["true"]))
        # The serial devices stay reachable: nothing that shuts devices out
        # (ProtectClock implies a device list); no user made up per start.
        for name in ("PrivateDevices", "ProtectClock", "DeviceAllow", "DevicePolicy",
                     "DynamicUser"):
            self.assertNotIn(name, settings)
        # The user the sysusers.d file describes, in the serial devices' group.
        self.assertIn("dialout", run("id", "-nG", "scrivlet").stdout.split())
        return unit_text

    def socat_port(self):
        PORTS.mkdir(mode=0o755, exist_ok=True)
        device, far_end = PORTS / "ttyS", PORTS / "ttyW"
        socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={device}",
                                  f"pty,raw,echo=0,link={far_end}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(socat)
        self.assertTrue(wait_for(lambda: device.exists() and far_end.exists()), "socat did not start")
        # As a real serial device is: root's, read and written by the group dialout.
        os.chown(os.path.realpath(device), 0, grp.getgrnam("dialout").gr_gid)
        os.chmod(os.path.realpath(device), 0o660)
        return device, far_end

    def start_instance(self, unit_text):
        instance = ServiceInstance(unit_text, INSTANCE)
        self.err_path = self.work / "stderr.txt"
        with open(self.err_path, "wb") as err:
            program = instance.start(err)
        self.helpers.append(program)
        # The log opens after the port: once the program holds it, the port is open.
        log = str(STATE / "Scrivlet.log")
        self.assertTrue(wait_for(lambda: program.poll() is not None or holds(program.pid, log)),
                        slurp(self.err_path))
        self.assertIsNone(program.poll(), slurp(self.err_path))
        return instance, program

    def send(self, far_end, line, latest_name):
        with open(far_end, "wb", buffering=0) as f:
            f.write(line)
        self.assertTrue(wait_for(lambda: slurp(STATE / latest_name) == line.rstrip(b"\r\n")),
                        slurp(self.err_path))

    def stop(self, program):
        """As systemd stops a service."""
        program.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(15), 0, slurp(self.err_path))

    def broker(self):
        """A mosquitto of the test's own on a free loopback port."""
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        config = self.work / "mosquitto.conf"
        config.write_text(f"listener {port} 127.0.0.1\nallow_anonymous true\n"
                          "persistence false\nuser root\n")
        self.helpers.append(subprocess.Popen(["mosquitto", "-c", str(config)],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def accepts():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", port)) == 0

        self.assertTrue(wait_for(accepts), "mosquitto did not start")
        return port

    def check_service_captures(self, unit_text):
        device, far_end = self.socat_port()
        port = self.broker()
        SETTINGS.write_text(f"[General]\nCOMDevice={device}\nCOMSpeed=9600\n"
                            f"[MQTT]\nBroker=127.0.0.1:{port}\n")
        instance, program = self.start_instance(unit_text)
        self.send(far_end, b"ST,GS,+0012.50kg\r\n", "output.txt")
        # In the unit's environment the running copy answers for its settings.
        status = run(*instance.command(instance.one("ExecStart") + " --status"),
                     env=instance.environment(), check=False)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn("state: capturing", status.stdout)
        # An administrator asks by the settings file in /etc from a plain
        # root shell (no runtime folder of the instance's in its
        # environment); a user other than root and scrivlet is not let in.
        plain = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}
        status = run("scrivlet", "--status", "--config", str(SETTINGS), env=plain, check=False)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn("state: capturing", status.stdout)
        other = run("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                    "scrivlet", "--status", "--config", str(SETTINGS),
                    env=dict(plain, HOME="/nonexistent"), check=False)
        self.assertEqual(other.returncode, 4, other.stdout + other.stderr)
        # The installed MQTT module publishes, under the instance's own name
        # (the default topic ends with it): each instance its own topic.
        latest = run("mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-C", "1", "-W", "10",
                     "-t", f"scrivlet/+/{INSTANCE}/latest", check=False)
        self.assertEqual(latest.stdout, "ST,GS,+0012.50kg\n", slurp(self.err_path))
        self.stop(program)
        # Relative names are files in the instance's directory, which other
        # programs may read.
        latest = STATE / "output.txt"
        self.assertTrue(latest.stat().st_mode & stat.S_IROTH)
        self.assertTrue(STATE.stat().st_mode & stat.S_IXOTH)
        self.assertEqual(latest.stat().st_uid, instance.user.pw_uid)

        # The instance's settings are the ones in /etc, through a link in its
        # folder; its lock and socket went with it.
        self.assertEqual(os.readlink(STATE / f"{INSTANCE}.ini"), str(SETTINGS))
        self.assertEqual(list(pathlib.Path("/run/scrivlet", INSTANCE).iterdir()), [])
        # Settings changed in /etc hold from the next start on.
        SETTINGS.write_text(f"[General]\nCOMDevice={device}\nCOMSpeed=9600\nOutputFile=weight.txt\n")
        instance, program = self.start_instance(unit_text)
        self.send(far_end, b"ST,GS,+0013.00kg\r\n", "weight.txt")
        # The rotation moves the capture log aside; the signal its postrotate
        # sends through systemd (sent here by hand) makes the program start a
        # new one.
        # A part of a split log (LogSplit) is the instance's own business.
        part = STATE / "Scrivlet-2026-12-14.log"
        part.write_bytes(b"a part\r\n")
        os.chown(part, instance.user.pw_uid, instance.user.pw_gid)
        r = run("logrotate", "--force", "--state", str(self.work / "logrotate.state"),
                "/etc/logrotate.d/scrivlet")
        self.assertEqual(r.stdout + r.stderr, "")
        self.assertEqual(slurp(part), b"a part\r\n")
        self.assertFalse(pathlib.Path(str(part) + ".1").exists())
        # Moved as the user whose folder it is, never as root.
        self.assertEqual((STATE / "Scrivlet.log.1").stat().st_uid, instance.user.pw_uid)
        part.unlink()
        program.send_signal(signal.SIGUSR1)
        # The signal is served from the program's loop: the new log is there
        # once it has been.
        self.assertTrue(wait_for(lambda: (STATE / "Scrivlet.log").exists()))
        self.send(far_end, b"ST,GS,+0013.50kg\r\n", "weight.txt")
        # Ended the way an administrator would, as root.
        r = run("scrivlet", "--quit", "--config", str(SETTINGS), env=plain, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(program.wait(15), 0, slurp(self.err_path))
        self.assertEqual(slurp(STATE / "Scrivlet.log.1"),
                         b"ST,GS,+0012.50kg\r\nST,GS,+0013.00kg\r\n")
        self.assertEqual(slurp(STATE / "Scrivlet.log"), b"ST,GS,+0013.50kg\r\n")

    def test_build_install_use_remove_purge(self):
        debs = self.build_packages()
        self.check_control(debs)
        self.check_lintian(debs)

        apt_get("install", "--no-install-recommends", *map(str, debs.values()))
        self.check_program_and_manual()
        unit_text = self.check_unit()
        self.check_service_captures(unit_text)

        # Removed: the program goes, the configuration and the captured data stay.
        apt_get("remove", *PACKAGES)
        self.assertFalse(pathlib.Path("/usr/lib/scrivlet").exists())
        for conffile in CONFFILES:
            self.assertTrue(conffile.exists(), conffile)
        self.assertTrue((STATE / "Scrivlet.log").exists())
        # Purged: the package's own configuration goes; the administrator's
        # settings and the captured data stay.
        apt_get("purge", *PACKAGES)
        for conffile in CONFFILES:
            self.assertFalse(conffile.exists(), conffile)
        self.assertTrue(SETTINGS.exists())
        self.assertTrue((STATE / "Scrivlet.log").exists())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="the build tree with CPackConfig.cmake")
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    if os.geteuid() != 0:
        print("skipped: installing the packages into this machine needs root")
        return SKIPPED
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (scripts/install-deps.sh)")
        return SKIPPED
    for package in PACKAGES:
        if installed(package):
            print(f"skipped: {package} is installed on this machine; the test would replace it")
            return SKIPPED
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
