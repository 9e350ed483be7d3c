#!/usr/bin/env python3
"""The shell measured against the floor (bench/floor.cpp), side by side in one run.

Usage: bench.py BUILD_DIR [--smoke] [--runs N] [--json FILE] [--demo DEMO_BUILD]

Both programs load the same page through the same local page server (tests/e2e/pageserver.py,
as the web view's HTTPS proxy, started by each program before its window), each run in a
fresh private home, shell and floor alternating. The shell runs through the test host, which
starts it exactly as the shipped program does. One row instead starts the shipped program of
the demo build (scripts/demo.sh) as a user does, showing its own page from its own scheme,
against the floor showing the same files from a scheme of its own. Every figure is the
median of the runs, with min and max. --smoke runs each benchmark once at tiny sizes and checks only that each one
produced its figures (for `make test`); nothing about time is asserted anywhere.
"""
import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
E2E = os.path.join(ROOT, "tests", "e2e")
sys.path.insert(0, E2E)
from e2e import descendants, start_session_bus, stop_process  # noqa: E402
import network  # noqa: E402
APP_HOST = "app.quelt.io"
URL = "https://%s/app/plotmark?standalone=1" % APP_HOST
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<script>addEventListener('load', () => report({load: true}));</script></head>
<body>bench</body></html>"""

# Random base64 chunks of `size` file bytes each, `count` of them, made before timing starts.
MAKE_CHUNKS = """
const makeChunks = (count, size) => {
  const distinct = Math.min(count, 8), out = [];
  const bytes = new Uint8Array(size);
  for (let k = 0; k < distinct; k++) {
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    let bin = '';
    for (let i = 0; i < size; i += 32768) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    out.push(btoa(bin));
  }
  return Array.from({length: count}, (_, i) => out[i %% distinct]);
};
// The same, as bytes (Uint8Array).
const makeBytes = (count, size) => {
  const distinct = Math.min(count, 8), out = [];
  for (let k = 0; k < distinct; k++) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 65536) crypto.getRandomValues(bytes.subarray(i, Math.min(size, i + 65536)));
    out.push(bytes);
  }
  return Array.from({length: count}, (_, i) => out[i %% distinct]);
};
"""

# The call benchmarks, one run per program: sequential calls timed natively, then calls/s
# with 1, 8 and 64 in flight, then the mean echo round trip at four sizes, timed in the page.
SHELL_CALL_API = """
const inv = __QUELT__.invoke;
const noop = () => inv('bench_noop', {});
const times = () => inv('bench_noop_times', {});
const echo = (value) => inv('bench_echo', {value}).then((r) => r.value);
"""

FLOOR_CALL_API = """
const h = window.webkit.messageHandlers.echo;
const noop = () => h.postMessage(0);
const times = async () => JSON.parse(await h.postMessage('times'));
const echo = (value) => h.postMessage(value);
"""

CALLS = """
for (let i = 0; i < %(warm)d; i++) await noop();
await times();
for (let i = 0; i < %(n)d; i++) await noop();
const gaps = await times();
const flight = async (width, n) => {
  let left = n;
  const worker = async () => { while (left > 0) { left--; await noop(); } };
  const t0 = performance.now();
  await Promise.all(Array.from({length: width}, worker));
  // The page's clock is coarse (1 ms): a short smoke run may take less than one of its steps,
  // which would make the rate infinite (null once it is JSON).
  return n / (Math.max(performance.now() - t0, 1) / 1e3);
};
const perSecond = {};
for (const width of [1, 8, 64]) {
  await flight(width, %(warm)d);
  perSecond[width] = await flight(width, %(flight)d);
}
await times();
const unit = 'abcdefghijklmnopqrstuvwxyz0123456789';
const roundTrip = {};
for (const [size, reps] of %(echo)s) {
  const text = unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
  for (let i = 0; i < 3; i++) await echo(text);
  // The page's clock is coarse (1 ms): the mean over many round trips.
  const t0 = performance.now();
  for (let i = 0; i < reps; i++) {
    if (await echo(text) !== text) throw 'the echo of ' + size + ' bytes came back changed';
  }
  roundTrip[size] = (performance.now() - t0) / reps;
}
return {gaps, perSecond, roundTrip};
"""

# Web process memory: the resident set after a forced collection, before and after each of
# three batches of calls, 16 in flight.
MEMORY = """
const gc = () => window.webkit.messageHandlers.quelt_bench_gc.postMessage(null);
const batch = async (n) => {
  let left = n;
  await Promise.all(Array.from({length: 16}, async () => { while (left > 0) { left--; await noop(); } }));
};
const kb = [await gc()];
for (let i = 0; i < 3; i++) {
  await batch(%(n)d);
  kb.push(await gc());
}
return kb;
"""

# Rounds of what a long session does (menus and tray icons made and closed, calls, events);
# the UI process's resident memory after each round, the first being the warm-up.
SOAK = """
const inv = __QUELT__.invoke;
const kb = [];
await __QUELT__.listen('quelt://soak', () => {});
for (let round = 0; round < %(rounds)d; round++) {
  for (let i = 0; i < %(cycles)d; i++) {
    const menu = await __QUELT__.menu.create([{text: 'Open'}, {item: 'Separator'}, {text: 'Item ' + i,
                                              items: [{text: 'Deeper'}]}]);
    const tray = await __QUELT__.tray.create({menu: menu.rid, title: 'soak', tooltip: 'round ' + round});
    await __QUELT__.tray.setTooltip(tray.rid, 'cycle ' + i);
    await __QUELT__.resource.close(tray.rid);
    await __QUELT__.resource.close(menu.rid);
    // bench_echo, not bench_noop: the test host keeps the arrival time of every bench_noop
    // (up to a million of them) for the latency rows, which would count here as growth.
    await Promise.all(Array.from({length: 20}, () => inv('bench_echo', {})));
    await __QUELT__.emit('quelt://soak', {i});
  }
  kb.push(await inv('bench_ui_rss', {}));
}
return kb;
"""

# Update streaming at each chunk size: the same bytes as base64 strings and, where the
# program takes them, as bytes.
SHELL_UPDATE = MAKE_CHUNKS + """
const inv = __QUELT__.invoke;
let events = 0;
await __QUELT__.listen('quelt://update-progress', () => { events++; });
const out = [];
for (const [size, count] of %(sizes)s) {
  for (const form of %(forms)s) {
    let chunks = form === 'b64' ? makeChunks(count, size) : makeBytes(count, size);
    events = 0;
    const t0 = performance.now();
    await inv('quelt_update_begin', {filename: 'bench-' + form + '-' + size + '.AppImage', total: count * size});
    let received = 0;
    for (const data of chunks) received = await inv('quelt_update_chunk', {data});
    const ms = performance.now() - t0;
    for (let i = 0; i < 250 && events < count; i++) await new Promise((r) => setTimeout(r, 20));
    out.push({form, size, count, ms, received, events});
    chunks = null;
  }
}
return out;
"""

FLOOR_UPDATE = MAKE_CHUNKS + """
const post = (body, to = '') => fetch('floor-ipc://bulk/' + to, {method: 'POST', body, headers: {'X-Floor-Token': 'x'}})
  .then((r) => r.text()).then(Number);
const h = window.webkit.messageHandlers.echo;
await post('warm');
const out = [];
for (const [size, count] of %(sizes)s) {
  for (const form of %(forms)s) {
    let chunks = form === 'b64' ? makeChunks(count, size) : makeBytes(count, size);
    const t0 = performance.now();
    let received = 0;
    for (const data of chunks) received += await post(data);
    const ms = performance.now() - t0;
    let msgMs = 0;
    let fileMs = 0;
    if (form === 'bin') {
      // The same bytes appended to a file, as the shell keeps what it is sent.
      const t1 = performance.now();
      let written = 0;
      for (const data of chunks) written += await post(data, 'write/floor-bin-' + size);
      fileMs = performance.now() - t1;
      if (written !== received) throw 'the floor wrote ' + written + ' of ' + received + ' bytes';
    }
    if (form === 'b64') {
      const t1 = performance.now();
      for (const data of chunks) await h.postMessage(data);
      msgMs = performance.now() - t1;
      await h.postMessage('times');
    }
    const sent = chunks.reduce((n, c) => n + c.length, 0);
    out.push({form, size, count, ms, msgMs, fileMs, received, sent});
    chunks = null;
  }
}
return out;
"""

SHELL_SPEECH = """
const inv = __QUELT__.invoke;
const marks = [];
for (let i = 0; i < %(n)d; i++) {
  marks.push(await inv('bench_clock', {}));
  window.postMessage({type: 'quelt.tts.speak', text: 'bench ' + i}, '*');
  await new Promise((r) => setTimeout(r, 250));
}
return marks;
"""


def percentile(sorted_values, q):
    if not sorted_values:
        return float("nan")
    i = min(len(sorted_values) - 1, max(0, int(round(q * (len(sorted_values) - 1)))))
    return sorted_values[i]


FLIGHT_WIDTHS = (1, 8, 64)
ECHO_SIZES = ((10, 2000), (1024, 2000), (65536, 300), (1 << 20, 40))  # bytes, round trips
UPDATE_SIZES = (1 << 16, 1 << 20, 8 << 20)  # bytes of file per chunk
UPDATE_BYTES = 64 << 20  # bytes of file per size and form


class Bench:
    def __init__(self, build, smoke, runs, demo):
        self.build = os.path.abspath(build)
        self.smoke = smoke
        self.runs = runs
        self.demo = demo
        # Whether the shell's page API sends bytes for quelt_update_chunk as they are.
        self.shell_binary = True
        self.tmp = tempfile.mkdtemp(prefix="quelt-bench-")
        self.pages = os.path.join(self.tmp, "pages")
        os.makedirs(os.path.join(self.pages, "app.quelt.io", "app"))
        with open(os.path.join(self.pages, "app.quelt.io", "app", "plotmark"), "w") as f:
            f.write(PAGE)
        self.testhost = os.path.join(self.build, "quelt-testhost")
        self.floor = os.path.join(self.build, "quelt-floor")
        self.cert = os.path.join(self.build, "tests", "e2e", "test-cert.pem")
        self.key = os.path.join(self.build, "tests", "e2e", "test-key.pem")
        self.counter = 0
        # One private session bus for every run of both programs: none of them starts one of
        # its own on the display, whose services would live in a run's home, removed after it.
        self.bus, self.bus_address = start_session_bus(dict(os.environ))
        self.net = None  # nginx and the delaying proxies, started for the network rows
        self.chromium = shutil.which("chromium")
        # Extra programs of the network rows: "shell+NAME" runs the shell with more variables.
        self.variants = {}
        self.networks = None

    def close(self):
        if self.net is not None:
            self.net.close()
        stop_process(self.bus)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # A fresh private home for every run, so neither program starts with the other's data.
    def env(self, extra=None):
        self.counter += 1
        home = os.path.join(self.tmp, "run-%d" % self.counter)
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_CONFIG_HOME", "config"), ("TMPDIR", "tmp")):
            env[name] = os.path.join(home, sub)
            os.makedirs(env[name])
        env["NO_AT_BRIDGE"] = "1"
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.pop("AT_SPI_BUS_ADDRESS", None)
        env.pop("QUELT_PANEL_URL", None)
        env.update(extra or {})
        return env

    def script(self, text):
        self.counter += 1
        path = os.path.join(self.tmp, "script-%d.js" % self.counter)
        with open(path, "w") as f:
            f.write(text)
        return path

    def args(self, who, script=None, keep_open=False, timeout=120):
        if who == "shell":
            # Measured with its web processes confined, or not at all.
            a = [self.testhost, "--pages", self.pages, "--url", URL, "--timeout", str(timeout), "--require-sandbox"]
        else:
            a = [self.floor, "--pages", self.pages, "--url", URL, "--timeout", str(timeout), "--cert", self.cert,
                 "--key", self.key, "--server", os.path.join(E2E, "pageserver.py")]
        if script is not None:
            a += ["--script", self.script(script)]
        if keep_open:
            a.append("--keep-open")
        return a

    def run_script(self, who, script, env=None, timeout=300):
        p = subprocess.run(self.args(who, script, timeout=timeout), env=env or self.env(), capture_output=True,
                           text=True, timeout=timeout + 30)
        for line in p.stdout.splitlines():
            try:
                obj = json.loads(line)
            except ValueError:
                continue
            if isinstance(obj, dict) and "result" in obj:
                return obj["result"]
            if isinstance(obj, dict) and ("error" in obj or "timeout" in obj):
                raise RuntimeError("%s: %s" % (who, line))
        raise RuntimeError("%s gave no result (rc %d): %s" % (who, p.returncode, p.stderr[-2000:]))

    # exec -> the page's load event, and exec -> exit when the page is closed at load.
    def startup(self, who):
        proc = subprocess.Popen(self.args(who, keep_open=True), env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        t0 = time.monotonic()
        load = None
        for line in proc.stdout:
            if '"load"' in line:
                load = time.monotonic() - t0
                break
        time.sleep(0.5 if self.smoke else 1.0)
        rss, pss, tree = tree_memory(proc.pid)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        # The engine's processes outlive the UI process briefly; pages they still share would
        # lower the next program's PSS.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in tree):
            time.sleep(0.02)

        env = self.env()
        t0 = time.monotonic()
        p = subprocess.run(self.args(who, script="return 0;"), env=env, capture_output=True, text=True, timeout=120)
        quit_s = time.monotonic() - t0
        if load is None or '"result":0' not in p.stdout.replace(" ", ""):
            raise RuntimeError("%s did not load and quit: %s" % (who, p.stderr[-2000:]))
        return {"load_ms": load * 1e3, "quit_ms": quit_s * 1e3, "rss_mb": rss / 1e3, "pss_mb": pss / 1e3}

    def calls(self, who):
        n, warm, flight = (200, 20, 200) if self.smoke else (10000, 500, 20000)
        echo = [[size, max(2, reps // 20) if self.smoke else reps] for size, reps in ECHO_SIZES]
        api = SHELL_CALL_API if who == "shell" else FLOOR_CALL_API
        r = self.run_script(who, api + CALLS % {"n": n, "warm": warm, "flight": flight, "echo": json.dumps(echo)})
        gaps = sorted(r["gaps"])
        if len(gaps) != n - 1:
            raise RuntimeError("%s: %d gaps for %d calls" % (who, len(gaps), n))
        out = {"p50_us": percentile(gaps, 0.5) / 1e3, "p99_us": percentile(gaps, 0.99) / 1e3}
        for width in FLIGHT_WIDTHS:
            out["cps_%d" % width] = r["perSecond"][str(width)]
        for size, _ in ECHO_SIZES:
            out["echo_%d" % size] = r["roundTrip"][str(size)]
        return out

    def memory(self, who):
        n = 300 if self.smoke else 100000
        api = SHELL_CALL_API if who == "shell" else FLOOR_CALL_API
        env = self.env({"QUELT_BENCH_WEB_EXTENSIONS": os.path.join(self.build, "bench-tools", "web-extensions"),
                        "QUELT_BENCH_GC_PAUSE_MS": "50" if self.smoke else "1000"})
        kb = self.run_script(who, api + MEMORY % {"n": n}, env=env)
        # The first batch also grows the heap to its working size; the later ones show what
        # calls keep.
        return {"first_mb": (kb[1] - kb[0]) / 1024, "later_mb": (kb[3] - kb[1]) / 2 / 1024, "base_mb": kb[0] / 1024}

    def soak(self, who):
        rounds, cycles = (4, 50) if self.smoke else (8, 1000)
        kb = self.run_script(who, SOAK % {"rounds": rounds, "cycles": cycles}, timeout=900)
        # The first half of the rounds is the warm-up: the heap grows to its working size and
        # then stays (measured: about 2 MB over the first 1200 cycles, flat after). What the
        # rounds after it add is what the session keeps.
        warm = kb[rounds // 2 - 1]
        return {"warm_mb": warm / 1024, "growth_mb": (kb[-1] - warm) / 1024,
                "per_cycle_kb": (kb[-1] - warm) / ((rounds - rounds // 2) * cycles)}

    def update(self, who):
        sizes = [[size, 2 if self.smoke else max(8, UPDATE_BYTES // size)] for size in UPDATE_SIZES]
        forms = ["b64"] + (["bin"] if who == "floor" or self.shell_binary else [])
        text = (SHELL_UPDATE if who == "shell" else FLOOR_UPDATE) % {"sizes": json.dumps(sizes),
                                                                      "forms": json.dumps(forms)}
        env = self.env()
        out = {}
        # MB/s over a time of the page's clock, which the engine rounds to whole milliseconds:
        # the smoke run's two small chunks can take less than one.
        rate = lambda n, ms: n / 1e6 / (max(ms, 1.0) / 1e3)  # noqa: E731
        for r in self.run_script(who, text, env=env):
            file_bytes = r["count"] * r["size"]
            key = "%s_%d" % (r["form"], r["size"])
            out[key] = rate(file_bytes, r["ms"])
            if who == "shell":
                path = os.path.join(env["TMPDIR"], "quelt-update", "bench-%s-%d.AppImage" % (r["form"], r["size"]))
                written = os.path.getsize(path)
                if r["received"] != file_bytes or written != file_bytes or r["events"] != r["count"]:
                    raise RuntimeError("shell update (%s) moved %r bytes, wrote %d, %r events" %
                                       (key, r["received"], written, r["events"]))
                os.unlink(path)
            else:
                if r["received"] != r["sent"]:
                    raise RuntimeError("floor bulk route counted %r of %r bytes" % (r["received"], r["sent"]))
                if r["form"] == "b64":
                    out["msg_%d" % r["size"]] = rate(file_bytes, r["msgMs"])
                else:
                    out["file_%d" % r["size"]] = rate(file_bytes, r["fileMs"])
        return out

    # The shipped program as users start it: the demo build (an empty panel URL, so the window
    # shows the application's own page from its own scheme), with no test host and no page
    # server, against the floor showing the same files from a custom scheme of its own. Both
    # carry the load probe, which notes when the first load finished.
    # The floor also starts once with its web processes confined as the shell's are, which
    # shows what of the difference is the sandbox's own cost.
    def shipped(self, who):
        if who == "shell":
            return {"load_ms": self.shipped_once([os.path.join(self.demo, "shell", "quelt-plotmark")])}
        args = [self.floor, "--app-dir", os.path.join(self.demo, "stage", "assets"), "--url",
                "floor-app://localhost/index.html", "--keep-open", "--timeout", "120"]
        return {"load_ms": self.shipped_once(args), "sandboxed_ms": self.shipped_once(args + ["--sandbox"])}

    def shipped_once(self, args):
        probe, _ = self.probed_run(args, self.env())
        if "load" not in probe:
            raise RuntimeError("%s (shipped) never finished loading its page" % os.path.basename(args[0]))
        return probe["load"]

    def probed_run(self, args, env, extra=None, until=None, timeout=120, linger=0):
        """Runs args with the load probe until its page has loaded (or until(), when given,
        returns a value), and linger seconds more, then ends it as a user would and waits for
        its whole tree to go. Returns the probe's marks in ms from exec, and until()'s value."""
        r, w = os.pipe()
        env = dict(env, LD_PRELOAD=os.path.join(self.build, "bench-tools", "quelt-load-probe.so"),
                   QUELT_BENCH_LOAD_FD=str(w), **(extra or {}))
        t0 = time.monotonic_ns()
        proc = subprocess.Popen(args, env=env, pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        text, got = "", None
        deadline = time.monotonic() + timeout
        try:
            while time.monotonic() < deadline:
                if until is not None:
                    got = until(deadline)
                    break
                ready, _, _ = select.select([r], [], [], max(0, deadline - time.monotonic()))
                chunk = os.read(r, 4096).decode() if ready else ""
                text += chunk
                if not chunk or "load " in text:
                    break
            while select.select([r], [], [], 0.05 if until is not None else 0)[0]:
                chunk = os.read(r, 4096).decode()
                if not chunk:
                    break
                text += chunk
        finally:
            os.close(r)
        time.sleep(linger)
        stop_tree(proc)
        marks = {}
        for line in text.splitlines():
            what, _, ns = line.partition(" ")
            if ns.strip().isdigit():
                marks.setdefault(what, (int(ns) - t0) / 1e6)
        return marks, got

    # Start-up on a delayed network: the shipped program (the main build's, with its own panel
    # URL) against the floor, each sent by the load probe through the delaying forwarder to
    # nginx. Each run starts cold in a fresh home, then warm in the same home again.
    def network(self, who, proto, rtt):
        net = self.net
        proxy, proxy_log = net.proxy(proto, rtt)
        env = self.env()
        out = {}
        for phase in ("cold", "warm"):
            offsets = (net.log_size("timing.log"), net.log_size("access.log"), os.path.getsize(proxy_log)
                       if os.path.exists(proxy_log) else 0)
            wall0 = time.time() * 1e3
            mono0 = time.monotonic_ns()
            if who == "chromium":
                args = chromium_args(self.chromium, URL, env["HOME"], proxy)
            elif who.startswith("shell"):
                args = [os.path.join(self.build, "quelt-plotmark")]
            else:
                args = [self.floor, "--url", URL, "--keep-open", "--timeout", "120"]
                if who == "floor+sandbox":
                    args.append("--sandbox")
            # The panel's host name costs one lookup at a resolver half as far away as the server.
            lookups = os.path.join(env["TMPDIR"], "lookups-%s" % phase)
            route = {**self.variants.get(who, {}), "QUELT_BENCH_CERT": self.cert, "QUELT_BENCH_REDIRECT": "%s %d %d" % (APP_HOST, proxy, rtt // 2),
                     "QUELT_BENCH_REDIRECT_LIB": os.path.join(self.build, "bench-tools", "quelt-net-redirect.so"),
                     "QUELT_BENCH_REDIRECT_LOG": lookups}
            # The cold run stays open a while after its load, as a user's would, so that the
            # engine has stored what it fetched in its cache before the warm run.
            marks, timing = self.probed_run(args, env, route,
                                            until=lambda deadline: net.wait_timing(offsets[0], deadline - time.monotonic()),
                                            linger=(0.5 if self.smoke else 2) if phase == "cold" else 0)
            if timing is None:
                raise RuntimeError("%s never reported its page's timing (%s, %d ms)" % (who, proto, rtt))
            requests, conditional, connections = net.requests_since(offsets[1])
            opened = [int(l.split()[1]) for l in net.lines_since(os.path.basename(proxy_log), offsets[2])
                      if l.startswith("open ")]
            origin = timing["origin"] - wall0
            row = {"load_ms": origin + timing["load"], "nav_ms": origin, "requests": requests,
                   "conditional": conditional, "connections": connections,
                   "first_connect_ms": (opened[0] - mono0) / 1e6 if opened else float("nan"),
                   "response_ms": origin + timing["response"], "html_ms": origin + timing["html"],
                   "dom_ms": origin + timing["dom"]}
            for k, v in marks.items():
                if k != "load":
                    row[k + "_ms"] = v
            if os.path.exists(lookups):
                # "lookup NS" for each lookup of the panel's host, "started-COMM NS" as each
                # engine process (and sandbox helper) has loaded its libraries: the first of each.
                with open(lookups) as f:
                    for line in f:
                        what, _, ns = line.partition(" ")
                        key = "lookup" if what == "lookup" else what.replace("started-", "start_")
                        row.setdefault(key + "_ms", (int(ns) - mono0) / 1e6)
            out.update({phase + "_" + k: v for k, v in row.items()})
        return out

    def speech(self):
        n = 2 if self.smoke else 8
        tools = os.path.join(self.build, "bench-tools")
        log = os.path.join(self.tmp, "speech-%d.log" % time.monotonic_ns())
        env = self.env({"PATH": tools + ":/usr/bin:/bin", "QUELT_BENCH_SPEECH_LOG": log})
        marks = self.run_script("shell", SHELL_SPEECH % {"n": n}, env=env)
        with open(log) as f:
            starts = [int(line.split("\t")[0]) for line in f if "\t-C" not in line and line.strip()]
        if len(starts) != n:
            raise RuntimeError("%d speech processes for %d messages" % (len(starts), n))
        lat = [(s - m) / 1e6 for s, m in zip(starts, marks)]
        return {"first_ms": lat[0], "warm_ms": statistics.median(lat[1:])}

    def base64(self):
        exe = os.path.join(self.build, "bench", "base64_bench")
        args = [exe, "--benchmark_format=json"]
        args += ["--benchmark_min_time=0.01"] if self.smoke else ["--benchmark_repetitions=5",
                                                                  "--benchmark_report_aggregates_only=true"]
        out = json.loads(subprocess.run(args, capture_output=True, text=True, check=True, timeout=300).stdout)
        res = {}
        for b in out["benchmarks"]:
            if self.smoke or b.get("aggregate_name") == "median":
                name = b["run_name"] if "run_name" in b else b["name"]
                res[name] = b["bytes_per_second"] / 1e9
        return res

    def size(self):
        exe = os.path.join(self.build, "quelt-plotmark")
        copy = os.path.join(self.tmp, "quelt-plotmark.stripped")
        shutil.copy(exe, copy)
        subprocess.run(["strip", copy], check=True)
        dyn = subprocess.run(["readelf", "-d", exe], capture_output=True, text=True, check=True).stdout
        needed = [l.split("[", 1)[1].rstrip("]") for l in dyn.splitlines() if "(NEEDED)" in l]
        return {"stripped_mb": os.path.getsize(copy) / 1e6, "needed": needed}


def tree_memory(root):
    """RSS and PSS in kB, summed over root and all its descendants but the page server, and
    the process ids of the tree."""
    tree = [root] + descendants(root)
    rss = pss = 0
    for p in tree:
        try:
            with open("/proc/%d/cmdline" % p, "rb") as f:
                argv = f.read().split(b"\0")
            if os.path.basename(argv[0]).startswith(b"python") and any(a.endswith(b"pageserver.py") for a in argv):
                continue
            with open("/proc/%d/smaps_rollup" % p) as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, tree


def stop_tree(proc):
    """Ends proc as a user would and waits until all its processes have gone: the engine's
    outlive the UI process briefly, and pages they still share would lower the next
    program's memory figures."""
    tree = [proc.pid] + descendants(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % p) for p in tree):
        time.sleep(0.02)


def chromium_args(exe, url, home, port):
    args = [exe, "--app=" + url, "--user-data-dir=" + os.path.join(home, "chromium"),
            "--host-resolver-rules=MAP %s:443 127.0.0.1:%d" % (APP_HOST, port),
            "--ignore-certificate-errors", "--no-first-run", "--no-default-browser-check", "--password-store=basic",
            "--disable-background-networking", "--disable-component-update"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    return args


def summary(values):
    s = sorted(values)
    return {"median": statistics.median(s), "min": s[0], "max": s[-1]}


# (protocol, round trip in ms) of the delayed-network rows; each gives a cold and a warm row.
NETWORK = (("h2", 50), ("h2", 150), ("h1", 150))
NETWORK_SMOKE = (("h2", 20),)


def network_rows(b, runs):
    """{"h2-150": {who: {figure: summary}}}, the programs interleaved run by run."""
    b.net = network.Network(b.tmp, b.cert, b.key)
    # The floor also runs with its web processes confined as the shell's are, which is what
    # the shell's navigation start compares with.
    who = (["shell", "floor"] + ([] if b.smoke else ["floor+sandbox"]) + sorted(b.variants) +
           (["chromium"] if b.chromium and not b.smoke else []))
    out = {}
    for proto, rtt in NETWORK_SMOKE if b.smoke else NETWORK:
        if b.networks is not None and "%s-%d" % (proto, rtt) not in b.networks:
            continue
        got = {w: [] for w in who}
        for i in range(runs):
            for w in who[i % len(who):] + who[:i % len(who)]:
                got[w].append(b.network(w, proto, rtt))
        out["%s-%d" % (proto, rtt)] = {w: {k: summary([r[k] for r in rows if k in r])
                                           for k in rows[0]} for w, rows in got.items()}
    out["site_bytes"] = b.net.site_bytes
    return out


def soak_rows(b, runs):
    """The shell's soak, runs times (the floor has no menus or tray icons)."""
    rows = [b.soak("shell") for _ in range(runs)]
    return {"shell": {k: summary([r[k] for r in rows]) for k in rows[0]}}


def collect(runs, fn):
    """runs × fn(who), shell and floor alternating; {who: {figure: summary}}."""
    got = {"shell": [], "floor": []}
    for i in range(runs):
        for who in (("shell", "floor") if i % 2 == 0 else ("floor", "shell")):
            got[who].append(fn(who))
    out = {}
    for who, rows in got.items():
        out[who] = {k: summary([r[k] for r in rows]) for k in rows[0]}
    return out


def fmt(s, digits=1):
    f = "%%.%df" % digits
    return (f + " (" + f + "–" + f + ")") % (s["median"], s["min"], s["max"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--smoke", action="store_true")
    ap.add_argument("--runs", type=int, default=0)
    ap.add_argument("--json")
    ap.add_argument("--only", help="comma-separated benchmarks to run (startup, shipped, network, calls, memory, "
                    "update, soak); "
                    "the others are left out of the table")
    ap.add_argument("--demo", default=os.environ.get("QUELT_BENCH_DEMO") or os.path.join(ROOT, "build-demo"),
                    help="the demo build directory of scripts/demo.sh (its shell/ and stage/)")
    ap.add_argument("--networks", help="comma-separated network rows to run (h2-50, h2-150, h1-150)")
    ap.add_argument("--variant", action="append", default=[],
                    help="NAME:VAR=VALUE[,VAR=VALUE]: the network rows also run the shell as shell+NAME with these "
                    "variables set, side by side with the others")
    opts = ap.parse_args()
    demo = os.path.join(ROOT, opts.demo) if not os.path.isabs(opts.demo) else opts.demo
    if not os.path.exists(os.path.join(demo, "shell", "quelt-plotmark")):
        print("no demo build in %s (scripts/demo.sh --build-only): the shipped program is not measured" % demo,
              file=sys.stderr)
        demo = None
    b = Bench(opts.build, opts.smoke, opts.runs, demo)
    b.networks = set(opts.networks.split(",")) if opts.networks else None
    for v in opts.variant:
        name, _, assigns = v.partition(":")
        b.variants["shell+" + name] = dict(a.split("=", 1) for a in assigns.split(",") if a)
    runs = opts.runs or (1 if opts.smoke else 7)
    some = runs if opts.smoke else max(3, runs // 2)
    only = set(opts.only.split(",")) if opts.only else None
    wanted = lambda name: only is None or name in only  # noqa: E731
    try:
        res = {
            "startup": collect(runs, b.startup) if wanted("startup") else None,
            "shipped": collect(runs, b.shipped) if demo and wanted("shipped") else None,
            "network": network_rows(b, runs) if wanted("network") else None,
            "calls": collect(some, b.calls) if wanted("calls") else None,
            "memory": collect(runs if opts.smoke else 2, b.memory) if wanted("memory") else None,
            "update": collect(some, b.update) if wanted("update") else None,
            "soak": soak_rows(b, 1 if opts.smoke else 2) if wanted("soak") else None,
            "speech": None,
            "base64": b.base64() if only is None else {},
            "size": b.size(),
        }
        if only is None:
            rows = [b.speech() for _ in range(1 if opts.smoke else 3)]
            res["speech"] = {k: summary([r[k] for r in rows]) for k in rows[0]}
    finally:
        b.close()
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(res, f, indent=1)
    print_table(res, runs)
    if opts.smoke:
        check_smoke(res)


def size_name(n):
    return "%d MiB" % (n >> 20) if n >= 1 << 20 else "%d KiB" % (n >> 10) if n >= 1 << 10 else "%d B" % n


def print_table(res, runs):
    st, sh_, ca, mem, up, sp, b64, size = (res[k] for k in ("startup", "shipped", "calls", "memory", "update",
                                                            "speech", "base64", "size"))
    net = res.get("network")
    rows = []

    def ratio_row(name, key, table, unit, target, digits=1, floor_key=None):
        sh, fl = table["shell"][key], table["floor"][floor_key or key]
        r = sh["median"] / fl["median"] if fl["median"] else float("nan")
        ok = target(sh["median"], fl["median"], r)
        rows.append((name, fmt(sh, digits) + " " + unit, fmt(fl, digits) + " " + unit, "%.2f" % r, ok))

    none = lambda s, f, r: ("", None)  # noqa: E731
    # The shell's web processes start confined (bwrap, the D-Bus proxy), the floor's do not: the
    # start-up ratios include the sandbox's own cost.
    if st:
        ratio_row("start-up: exec to load event (test host)", "load_ms", st, "ms",
                  lambda s, f, r: ("≤ 1.10×", r <= 1.10), 0)
        ratio_row("start-up: exec to exit (quit at load)", "quit_ms", st, "ms", lambda s, f, r: ("≤ 1.10×", r <= 1.10), 0)
    if sh_:
        ratio_row("shipped program: exec to load event", "load_ms", sh_, "ms",
                  lambda s, f, r: ("≤ 1.05×", r <= 1.05), 0)
        fs = sh_["floor"]["sandboxed_ms"]
        r = sh_["shell"]["load_ms"]["median"] / fs["median"]
        rows.append(("  floor with the web process sandbox", "", fmt(fs, 0) + " ms", "%.2f" % r, ("≤ 1.0×", r <= 1.0)))
    for key in [k for k in net if k != "site_bytes"] if net else ():
        proto, rtt = key.split("-")
        t = net[key]
        for phase in ("cold", "warm"):
            name = "network %s, RTT %s ms, %s: exec to load event" % ("HTTP/2" if proto == "h2" else "HTTP/1.1", rtt,
                                                                     phase)
            main_row = key == "h2-150" and phase == "cold"
            ratio_row(name, phase + "_load_ms", t, "ms",
                      (lambda s, f, r: ("≤ 0.85×", r <= 0.85)) if main_row else none, 0)
            ratio_row("  exec to navigation start", phase + "_nav_ms", t, "ms",
                      (lambda s, f, r: ("≤ 0.7×", r <= 0.7)) if main_row else none, 0)
            if "floor+sandbox" in t:
                for k, label in (("load", "load event"), ("nav", "navigation start")):
                    c = t["floor+sandbox"]["%s_%s_ms" % (phase, k)]
                    rows.append(("  floor with the web process sandbox: %s" % label, "", fmt(c, 0) + " ms",
                                 "%.2f" % (t["shell"]["%s_%s_ms" % (phase, k)]["median"] / c["median"]), ("", None)))
            for v in sorted(w for w in t if w.startswith("shell+")):
                for k, label in (("load", "load event"), ("nav", "navigation start")):
                    c = t[v]["%s_%s_ms" % (phase, k)]
                    rows.append(("  %s: exec to %s" % (v, label), fmt(c, 0) + " ms", "",
                                 "%.2f" % (c["median"] / t["floor"]["%s_%s_ms" % (phase, k)]["median"]), ("", None)))
            if "chromium" in t:
                for k, label in (("load", "load event"), ("nav", "navigation start")):
                    c = t["chromium"]["%s_%s_ms" % (phase, k)]
                    rows.append(("  Chromium --app: exec to " + label, fmt(c, 0) + " ms", "",
                                 "%.2f" % (c["median"] / t["floor"]["%s_%s_ms" % (phase, k)]["median"]), ("", None)))
            counts = lambda w: "%d req, %d × 304, %d conn" % tuple(  # noqa: E731
                t[w]["%s_%s" % (phase, k)]["median"] for k in ("requests", "conditional", "connections"))
            rows.append(("  requests, conditional, connections", counts("shell"), counts("floor"), "", ("", None)))
    if st:
        ratio_row("memory after load: RSS, whole tree", "rss_mb", st, "MB", none)
        ratio_row("memory after load: PSS, whole tree", "pss_mb", st, "MB",
                  lambda s, f, r: ("≤ floor + 5 MB", s <= f + 5))
    if ca:
        ratio_row("call latency p50 (noop vs echo)", "p50_us", ca, "µs", lambda s, f, r: ("≤ 1.15×", r <= 1.15), 0)
        ratio_row("call latency p99", "p99_us", ca, "µs", none, 0)
        for width in FLIGHT_WIDTHS:
            target = (lambda s, f, r: ("≥ 1.0×", r >= 1.0)) if width > 1 else none
            ratio_row("calls/s, %d in flight" % width, "cps_%d" % width, ca, "/s", target, 0)
        for n, _ in ECHO_SIZES:
            target = (lambda s, f, r: ("≤ 1.2×", r <= 1.2)) if n == 1 << 20 else none
            ratio_row("echo round trip, %s" % size_name(n), "echo_%d" % n, ca, "ms", target, 3 if n < 65536 else 2)
    if mem:
        ratio_row("web process RSS growth, first 100,000 calls", "first_mb", mem, "MiB", none)
        ratio_row("web process RSS growth, each later 100,000", "later_mb", mem, "MiB",
                  lambda s, f, r: ("≤ 10 MiB", s <= 10))
    for n in UPDATE_SIZES if up else ():
        target = (lambda s, f, r: ("≥ 0.9×", r >= 0.9))
        ratio_row("update streaming, base64, %s chunks (floor: POST)" % size_name(n), "b64_%d" % n, up, "MB/s",
                  target)
    if up:
        fm = up["floor"]["msg_%d" % (1 << 20)]
        sm = up["shell"]["b64_%d" % (1 << 20)]
        rows.append(("  floor by script message, 1 MiB chunks", "", fmt(fm) + " MB/s",
                     "%.2f" % (sm["median"] / fm["median"]), ("", None)))
    for n in UPDATE_SIZES if up else ():
        key = "bin_%d" % n
        fl = up["floor"][key]
        if key in up["shell"]:
            target = (lambda s, f, r: ("≥ 400 MB/s", s >= 400)) if n == 1 << 20 else none
            ratio_row("update streaming, bytes, %s chunks (floor: raw POST)" % size_name(n), key, up, "MB/s", target)
            ff = up["floor"]["file_%d" % n]
            rows.append(("  floor's raw POST appended to a file", "", fmt(ff) + " MB/s",
                         "%.2f" % (up["shell"][key]["median"] / ff["median"]), ("", None)))
        else:
            rows.append(("update streaming, bytes, %s chunks (floor: raw POST)" % size_name(n), "not sent as bytes",
                         fmt(fl) + " MB/s", "", ("", None)))
    mem_ = [v for k, v in b64.items() if "Memcpy" in k]
    for k, v in sorted(b64.items()):
        if "Decode" in k:
            rows.append(("base64 decode " + k.split("/")[-1] + " (vs memcpy)", "%.2f GB/s" % v,
                         "%.2f GB/s" % mem_[0] if mem_ else "", "%.2f" % (v / mem_[0]) if mem_ else "",
                         ("≥ 2 GB/s", v >= 2)))
    so = res.get("soak")
    if so:
        g = so["shell"]["growth_mb"]
        rows.append(("soak: UI process growth after warm-up (menus, tray icons, calls, events)",
                     fmt(g) + " MB", "", "", ("≤ 1 MB", g["median"] <= 1)))
        rows.append(("  per cycle (the UI process has %s MB after the warm-up)" % fmt(so["shell"]["warm_mb"]),
                     fmt(so["shell"]["per_cycle_kb"], 2) + " kB", "", "", ("", None)))
    if sp:
        rows.append(("speech: message to spd-say, first", fmt(sp["first_ms"]) + " ms", "", "", ("", None)))
        rows.append(("speech: message to spd-say, later", fmt(sp["warm_ms"]) + " ms", "", "", ("", None)))
    rows.append(("binary size, stripped", "%.2f MB" % size["stripped_mb"], "", "", ("", None)))
    rows.append(("direct shared libraries", str(len(size["needed"])), "", "", ("", None)))

    head = ("figure (median, min–max of %d runs)" % runs, "shell", "floor", "ratio", "target")
    table = [head] + [(n, s, f, r, (t[0] + (" — met" if t[1] else " — MISSED")) if t[1] is not None else t[0])
                      for n, s, f, r, t in rows]
    widths = [max(len(row[i]) for row in table) for i in range(5)]
    for i, row in enumerate(table):
        print("| " + " | ".join(c.ljust(widths[j]) for j, c in enumerate(row)) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print("\nshared libraries: " + " ".join(size["needed"]))
    if net:
        print_timeline(net)


# The start-up's steps, each in ms from exec: the probe's marks in the UI process, the proxy's
# first tunnel, the page's navigation timing.
TIMELINE = (("toolkit_ms", "toolkit starts (libraries loaded)"), ("toolkit_ready_ms", "toolkit started"),
            ("uri_ms", "URL handed to the web view (web context made)"),
            ("loop_ms", "main loop runs"),
            ("start_WebKitNetworkPr_ms", "network process started (libraries loaded)"),
            ("start_bwrap_ms", "first sandbox process started"),
            ("start_WebKitWebProces_ms", "web process started (libraries loaded)"),
            ("lookup_ms", "host name looked up (engine)"),
            ("first_connect_ms", "first connection reaches the proxy"), ("nav_ms", "navigation start"),
            ("response_ms", "first byte of the HTML"), ("html_ms", "HTML received"),
            ("dom_ms", "DOMContentLoaded done"), ("load_ms", "load event"))


def print_timeline(net):
    for key in [k for k in net if k != "site_bytes"]:
        t = net[key]
        who = [w for w in ["shell", "floor", "floor+sandbox"] + sorted(w for w in t if w.startswith("shell+")) +
               ["chromium"] if w in t]
        print("\ntimeline, %s, cold (median ms from exec) | %s" % (key, " | ".join(who)))
        for k, label in TIMELINE:
            cells = ["%.0f" % t[w]["cold_" + k]["median"] if "cold_" + k in t[w] else "–" for w in who]
            print("  %-38s | %s" % (label, " | ".join(cells)))


def check_smoke(res):
    """Every benchmark produced finite, positive figures."""
    bad = []

    def walk(prefix, v):
        if isinstance(v, dict):
            for k, x in v.items():
                walk(prefix + "." + k, x)
        elif isinstance(v, (int, float)) and not isinstance(v, bool):
            if not (v > 0 and v < float("inf")):
                bad.append(prefix)
    # Memory growth may be zero or below; it only has to have been measured.
    walk("", {k: v for k, v in res.items() if k not in ("size", "memory", "network", "soak")})
    for key, t in (res["network"] or {}).items():
        if key != "site_bytes":
            walk("network." + key, {w: {k: v for k, v in f.items() if k.endswith("load_ms") or k.endswith("nav_ms")}
                                    for w, f in t.items()})
    for who in ("shell", "floor") if res["memory"] else ():
        if not res["memory"][who]["base_mb"]["median"] > 0:
            bad.append("memory." + who)
    if not res["size"]["needed"] or not res["base64"]:
        bad.append("size/base64")
    if bad:
        print("smoke: no figure for " + ", ".join(bad), file=sys.stderr)
        sys.exit(1)
    print("smoke: every benchmark ran")


if __name__ == "__main__":
    main()
