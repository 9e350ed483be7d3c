#!/usr/bin/env python3
"""The shell measured against the floor (bench/floor.cpp), side by side in one run.

Usage: bench.py BUILD_DIR [--smoke] [--runs N] [--json FILE]

Both programs load the same page through the same local page server (tests/e2e/pageserver.py,
as the web view's HTTPS proxy, started by each program before its window), each run in a
fresh private home, shell and floor alternating. The shell runs through the test host, which
starts it exactly as the shipped program does. Every figure is the median of the runs, with
min and max. --smoke runs each benchmark once at tiny sizes and checks only that each one
produced its figures (for `make test`); nothing about time is asserted anywhere.
"""
import argparse
import json
import os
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
from e2e import start_session_bus, stop_process  # noqa: E402
URL = "https://app.quelt.io/app/plotmark?standalone=1"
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
"""

SHELL_CALLS = """
const inv = __QUELT__.invoke;
for (let i = 0; i < %(warm)d; i++) await inv('bench_noop', {});
await inv('bench_noop_times', {});
for (let i = 0; i < %(n)d; i++) await inv('bench_noop', {});
return await inv('bench_noop_times', {});
"""

FLOOR_CALLS = """
const h = window.webkit.messageHandlers.echo;
for (let i = 0; i < %(warm)d; i++) await h.postMessage(i);
await h.postMessage('times');
for (let i = 0; i < %(n)d; i++) await h.postMessage(i);
return JSON.parse(await h.postMessage('times'));
"""

SHELL_UPDATE = MAKE_CHUNKS + """
const inv = __QUELT__.invoke;
const chunks = makeChunks(%(count)d, %(size)d);
let events = 0;
await __QUELT__.listen('quelt://update-progress', () => { events++; });
const t0 = performance.now();
await inv('quelt_update_begin', {filename: 'bench-update.AppImage', total: %(count)d * %(size)d});
let received = 0;
for (const data of chunks) received = await inv('quelt_update_chunk', {data});
const ms = performance.now() - t0;
await new Promise((r) => setTimeout(r, 50));
return {ms, received, events, text: chunks.reduce((n, c) => n + c.length, 0)};
"""

FLOOR_UPDATE = MAKE_CHUNKS + """
const chunks = makeChunks(%(count)d, %(size)d);
const post = (body) => fetch('floor-ipc://bulk/', {method: 'POST', body, headers: {'X-Floor-Token': 'x'}})
  .then((r) => r.text()).then(Number);
await post('warm');
const t0 = performance.now();
let received = 0;
for (const data of chunks) received += await post(data);
const ms = performance.now() - t0;
const h = window.webkit.messageHandlers.echo;
const t1 = performance.now();
for (const data of chunks) await h.postMessage(data);
const msgMs = performance.now() - t1;
await h.postMessage('times');
return {ms, received, msgMs, text: chunks.reduce((n, c) => n + c.length, 0)};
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


class Bench:
    def __init__(self, build, smoke, runs):
        self.build = os.path.abspath(build)
        self.smoke = smoke
        self.runs = runs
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

    def close(self):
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
        n, warm = (200, 20) if self.smoke else (10000, 500)
        text = (SHELL_CALLS if who == "shell" else FLOOR_CALLS) % {"n": n, "warm": warm}
        gaps = sorted(self.run_script(who, text))
        if len(gaps) != n - 1:
            raise RuntimeError("%s: %d gaps for %d calls" % (who, len(gaps), n))
        return {"p50_us": percentile(gaps, 0.5) / 1e3, "p99_us": percentile(gaps, 0.99) / 1e3}

    def update(self, who):
        count, size = (2, 1 << 16) if self.smoke else (64, 1 << 20)
        text = (SHELL_UPDATE if who == "shell" else FLOOR_UPDATE) % {"count": count, "size": size}
        env = self.env()
        r = self.run_script(who, text, env=env)
        file_bytes = count * size
        out = {"mbps": file_bytes / 1e6 / (r["ms"] / 1e3), "text_mbps": r["text"] / 1e6 / (r["ms"] / 1e3)}
        if who == "shell":
            written = os.path.getsize(os.path.join(env["TMPDIR"], "quelt-update", "bench-update.AppImage"))
            if r["received"] != file_bytes or written != file_bytes or r["events"] != count:
                raise RuntimeError("shell update moved %r bytes, wrote %d, %r events" % (r["received"], written,
                                                                                         r["events"]))
        else:
            if r["received"] != r["text"]:
                raise RuntimeError("floor bulk route counted %r of %r bytes" % (r["received"], r["text"]))
            out["msg_mbps"] = file_bytes / 1e6 / (r["msgMs"] / 1e3)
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
    parent = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                parent[int(d)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            pass
    tree, todo = [], [root]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo += [c for c, pp in parent.items() if pp == p]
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


def summary(values):
    s = sorted(values)
    return {"median": statistics.median(s), "min": s[0], "max": s[-1]}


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
    opts = ap.parse_args()
    b = Bench(opts.build, opts.smoke, opts.runs)
    runs = opts.runs or (1 if opts.smoke else 7)
    try:
        res = {
            "startup": collect(runs, b.startup),
            "calls": collect(runs if opts.smoke else max(3, runs // 2), b.calls),
            "update": collect(runs if opts.smoke else max(3, runs // 2), b.update),
            "speech": {k: summary([v]) for k, v in b.speech().items()} if opts.smoke else None,
            "base64": b.base64(),
            "size": b.size(),
        }
        if not opts.smoke:
            rows = [b.speech() for _ in range(3)]
            res["speech"] = {k: summary([r[k] for r in rows]) for k in rows[0]}
    finally:
        b.close()
    if opts.json:
        with open(opts.json, "w") as f:
            json.dump(res, f, indent=1)
    print_table(res, runs)
    if opts.smoke:
        check_smoke(res)


def print_table(res, runs):
    st, ca, up, sp, b64, size = (res[k] for k in ("startup", "calls", "update", "speech", "base64", "size"))
    rows = []

    def ratio_row(name, key, table, unit, target, digits=1, better_low=True):
        sh, fl = table["shell"][key], table["floor"][key]
        r = sh["median"] / fl["median"] if fl["median"] else float("nan")
        ok = target(sh["median"], fl["median"], r)
        rows.append((name, fmt(sh, digits) + " " + unit, fmt(fl, digits) + " " + unit, "%.2f" % r, ok))

    # The shell's web processes start confined (bwrap, the D-Bus proxy), the floor's do not: the
    # start-up ratio includes the sandbox's own cost.
    ratio_row("start-up: exec to load event", "load_ms", st, "ms", lambda s, f, r: ("≤ 1.10×", r <= 1.10), 0)
    ratio_row("start-up: exec to exit (quit at load)", "quit_ms", st, "ms", lambda s, f, r: ("≤ 1.10×", r <= 1.10), 0)
    ratio_row("memory after load: RSS, whole tree", "rss_mb", st, "MB", lambda s, f, r: ("", None))
    ratio_row("memory after load: PSS, whole tree", "pss_mb", st, "MB",
              lambda s, f, r: ("≤ floor + 5 MB", s <= f + 5))
    ratio_row("call latency p50 (noop vs echo)", "p50_us", ca, "µs", lambda s, f, r: ("≤ 1.15×", r <= 1.15), 0)
    ratio_row("call latency p99", "p99_us", ca, "µs", lambda s, f, r: ("", None), 0)
    sh, fl = up["shell"]["mbps"], up["floor"]["mbps"]
    r = sh["median"] / fl["median"]
    rows.append(("update streaming, file bytes (floor: POST)", fmt(sh) + " MB/s", fmt(fl) + " MB/s", "%.2f" % r,
                 ("≥ 200 MB/s and ≥ 0.8×", sh["median"] >= 200 and r >= 0.8)))
    fm = up["floor"]["msg_mbps"]
    rows.append(("  floor by script message, file bytes", "", fmt(fm) + " MB/s", "%.2f" % (sh["median"] / fm["median"]),
                 ("", None)))
    dec = [v for k, v in b64.items() if "Decode" in k]
    mem = [v for k, v in b64.items() if "Memcpy" in k]
    for k, v in sorted(b64.items()):
        if "Decode" in k:
            rows.append(("base64 decode " + k.split("/")[-1] + " (vs memcpy)", "%.2f GB/s" % v,
                         "%.2f GB/s" % mem[0] if mem else "", "%.2f" % (v / mem[0]) if mem else "",
                         ("≥ 2 GB/s", v >= 2)))
    rows.append(("speech: message to spd-say, first", fmt(sp["first_ms"]) + " ms", "", "", ("", None)))
    rows.append(("speech: message to spd-say, later", fmt(sp["warm_ms"]) + " ms", "", "", ("", None)))
    rows.append(("binary size, stripped", "%.2f MB" % size["stripped_mb"], "", "", ("", None)))
    rows.append(("direct shared libraries", str(len(size["needed"])), "", "", ("", None)))
    del dec

    head = ("figure (median, min–max of %d runs)" % runs, "shell", "floor", "ratio", "target")
    table = [head] + [(n, s, f, r, (t[0] + (" — met" if t[1] else " — MISSED")) if t[1] is not None else t[0])
                      for n, s, f, r, t in rows]
    widths = [max(len(row[i]) for row in table) for i in range(5)]
    for i, row in enumerate(table):
        print("| " + " | ".join(c.ljust(widths[j]) for j, c in enumerate(row)) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    print("\nshared libraries: " + " ".join(size["needed"]))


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
    walk("", {k: v for k, v in res.items() if k != "size"})
    if not res["size"]["needed"] or not res["base64"]:
        bad.append("size/base64")
    if bad:
        print("smoke: no figure for " + ", ".join(bad), file=sys.stderr)
        sys.exit(1)
    print("smoke: every benchmark ran")


if __name__ == "__main__":
    main()
