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


class ShellTestCase(unittest.TestCase):
    """Each test gets a private home (site data, cache) and a page directory."""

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
        self.env["NO_AT_BRIDGE"] = "1"

    def tearDown(self):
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

    def host_args(self, url, script=None, keep_open=False, every_load=False, timeout=40, log=None):
        args = [TESTHOST, "--pages", self.pages, "--url", url, "--timeout", str(timeout)]
        if script is not None:
            args += ["--script", self.script(script)]
        if keep_open:
            args.append("--keep-open")
        if every_load:
            args.append("--every-load")
        if log:
            args += ["--log", log]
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


def wait_for(predicate, timeout=10, step=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()
