"""Shared helpers for the end-to-end tests: run the real binaries under the current display
(tests are started through scripts/with-display.sh), serve pages from a temporary directory
through the test host, and read the window back from outside with xdotool, xprop, xwininfo
and wmctrl."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ.get("QUELT_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
TESTHOST = os.path.join(BUILD, "quelt-testhost")
SHELL = os.path.join(BUILD, "quelt-plotmark")
PANEL_URL = "https://app.quelt.io/app/plotmark?standalone=1"


def write_pages(root, pages):
    """pages: {"host/path" or "path": text}."""
    for rel, text in pages.items():
        full = os.path.join(root, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


class Run:
    def __init__(self, rc, lines, stderr):
        self.rc = rc
        self.lines = lines
        self.stderr = stderr

    def find(self, key):
        """The first reported object that has key, or None."""
        for line in self.lines:
            if isinstance(line, dict) and key in line:
                return line
        return None

    def result(self):
        r = self.find("result")
        return None if r is None else r["result"]


def parse_lines(text):
    out = []
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            out.append(json.loads(line))
        except ValueError:
            out.append(line)
    return out


def start_session_bus(env):
    """A private D-Bus session bus started with env but without the display, so that nothing it
    starts on demand (the accessibility bus) announces itself on the display, which the tests of
    a module share one after another. Returns the daemon's process and its address."""
    bus_env = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=bus_env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bus, bus.stdout.readline().strip()


def stop_process(p):
    if p.poll() is None:
        p.terminate()
        p.wait()
    if p.stdout:
        p.stdout.close()


class ShellTestCase(unittest.TestCase):
    """Each test gets a private home (site data, cache), a page directory and a session bus of
    its own: no two runs share the services a session bus starts, whose sockets live in the
    run's folders."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quelt-e2e-")
        self.pages = os.path.join(self.tmp, "pages")
        os.makedirs(self.pages)
        self.env = dict(os.environ)
        self.env["HOME"] = os.path.join(self.tmp, "home")
        self.env["XDG_DATA_HOME"] = os.path.join(self.tmp, "data")
        self.env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        self.env["TMPDIR"] = os.path.join(self.tmp, "tmp")
        for d in ("home", "data", "cache", "config", "tmp"):
            os.makedirs(os.path.join(self.tmp, d))
        self.env.pop("QUELT_PANEL_URL", None)
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self.env["NO_AT_BRIDGE"] = "1"
        self.bus, self.env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(self.env)
        # Shorter limits for the test host, by option name without its dashes and in the
        # option's unit: {"first-response-limit": 2} (testhost.cpp lists them).
        self.host_limits = {}

    def tearDown(self):
        stop_process(self.bus)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def add_pages(self, pages):
        write_pages(self.pages, pages)

    def record_calls(self):
        """Makes the test host's bench_record command write what it lets through to a file."""
        self.env["QUELT_TESTHOST_RECORD"] = os.path.join(self.tmp, "record.tsv")

    def records(self):
        """The (tag, judged URL) rows bench_record wrote, in order."""
        path = self.env["QUELT_TESTHOST_RECORD"]
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def script(self, text):
        path = os.path.join(self.tmp, "script-%d.js" % time.monotonic_ns())
        with open(path, "w") as f:
            f.write(text)
        return path

    def host_args(self, url, script=None, keep_open=False, every_load=False, timeout=40, log=None,
                  navigation_origins=None, require_sandbox=True):
        """The test host's command line. It stops (exit 1) where the web process sandbox cannot
        start, so that every test that passes has passed with its web process confined."""
        args = [TESTHOST, "--pages", self.pages, "--url", url, "--timeout", str(timeout)]
        if require_sandbox:
            args.append("--require-sandbox")
        if script is not None:
            args += ["--script", self.script(script)]
        if keep_open:
            args.append("--keep-open")
        if every_load:
            args.append("--every-load")
        if log:
            args += ["--log", log]
        if navigation_origins:
            args += ["--navigation-origins", navigation_origins]
        for name, value in self.host_limits.items():
            args += ["--" + name, str(value)]
        return args

    def run_page(self, url, script, timeout=40, env=None, **kw):
        """Runs the test host on url with script; returns its Run."""
        p = subprocess.run(self.host_args(url, script, timeout=timeout, **kw), env=env or self.env,
                           capture_output=True, text=True, timeout=timeout + 30)
        return Run(p.returncode, parse_lines(p.stdout), p.stderr)

    def start(self, args, env=None):
        return subprocess.Popen(args, env=env or self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30).stdout


def wait_window(pid, timeout=20):
    """The X id of the visible top-level window of process pid."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ".").split()
        if ids:
            return ids[-1]
        time.sleep(0.1)
    return None


def windows_of(pid):
    return x("xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ".").split()


def net_wm_state(wid):
    return x("xprop", "-id", wid, "_NET_WM_STATE")


def inner_size(wid):
    out = x("xwininfo", "-id", wid)
    w = int(re.search(r"Width: (\d+)", out).group(1))
    h = int(re.search(r"Height: (\d+)", out).group(1))
    return w, h


def descendants(root):
    """The process ids below root."""
    parent = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/stat" % d) as f:
                    parent[int(d)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        out += kids
        todo += kids
    return out


def program_of(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0]).decode()
    except OSError:
        return ""


def web_processes(root):
    return [p for p in descendants(root) if program_of(p) == "WebKitWebProcess"]


def wait_for(predicate, timeout=10, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Live:
    """A test host started in the background: its output lines as they come, and real
    mouse clicks and key presses on its window (user gestures, as the engine sees them)."""

    def __init__(self, proc):
        import threading
        self.proc = proc
        self.out = []
        self.err = []
        self.wid = None
        self._threads = [threading.Thread(target=self._read, args=(proc.stdout, self.out), daemon=True),
                         threading.Thread(target=self._read, args=(proc.stderr, self.err), daemon=True)]
        for t in self._threads:
            t.start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink.extend(parse_lines(line))

    def wait_out(self, value, timeout=20):
        """Waits until the page reported value (or a dict holding key value)."""
        def seen():
            return any(v == value or (isinstance(v, dict) and value in v) for v in list(self.out))
        return wait_for(seen, timeout)

    def wait_err(self, text, timeout=20):
        return wait_for(lambda: any(text in str(v) for v in list(self.err)), timeout)

    def window(self):
        if self.wid is None:
            self.wid = wait_window(self.proc.pid)
        return self.wid

    def click(self, x=400, y=300):
        wid = self.window()
        subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"], check=True)

    def finish(self, timeout=40):
        """Waits for the process to end; returns its Run."""
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        for t in self._threads:
            t.join(timeout=5)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return Run(rc, self.out, "\n".join(str(v) for v in self.err))


class DesktopTestCase(ShellTestCase):
    """A recording xdg-open on PATH, and the user's folders of the XDG conventions."""

    def setUp(self):
        super().setUp()
        bindir = os.path.join(self.tmp, "bin")
        os.makedirs(bindir)
        self.opened_log = os.path.join(self.tmp, "xdg-open.log")
        with open(os.path.join(bindir, "xdg-open"), "w") as f:
            f.write("#!/usr/bin/env python3\nimport json, os, sys\n"
                    "with open(os.environ['QUELT_TEST_XDG_OPEN_LOG'], 'a') as f:\n"
                    "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
        self.env["PATH"] = bindir + os.pathsep + self.env.get("PATH", "")
        self.env["QUELT_TEST_XDG_OPEN_LOG"] = self.opened_log

    def opened(self):
        """The argument vectors xdg-open was started with, in order."""
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def live(self, url, script=None, **kw):
        return Live(self.start(self.host_args(url, script, **kw)))
