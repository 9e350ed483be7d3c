"""The shell on a desktop that misbehaves: tray icons made and dropped as fast as the page can,
with and without a tray watcher, and the session bus going away under a shown icon.

The stress test runs a few seconds per watcher; as a soak, give it longer:
QUELT_TRAY_STRESS_SECONDS=300 python3 -m unittest test_reliability.TrayStressTest"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

from e2e import PANEL_URL, Live, ShellTestCase, descendants, program_of, stop_process, wait_for, web_processes

PAGE = "<!doctype html><body>panel</body>"
WATCHER = os.path.join(os.path.dirname(__file__), "sni_watcher.py")
# The watcher runs on the system's Python, where Debian's python3-gi lives.
WATCHER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def watcher_available():
    return subprocess.run([WATCHER_PYTHON, "-c", "from gi.repository import Gio"], capture_output=True).returncode == 0


class Watcher:
    """sni_watcher.py on the bus of env; its JSON lines collected as they come."""

    def __init__(self, env, activate=False, drain=True):
        """drain=False leaves its output unread: once the pipe is full the watcher stalls in
        the middle of reading an icon, as a hung tray host does."""
        args = [WATCHER_PYTHON, WATCHER] + (["--activate"] if activate else [])
        self.proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = [json.loads(self.proc.stdout.readline())]
        if self.lines != [{"ready": True}]:
            raise RuntimeError("the tray watcher did not start")
        if drain:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line.strip():
                self.lines.append(json.loads(line))

    def registered(self):
        return [o["props"] for o in list(self.lines) if "registered" in o]

    def stop(self):
        stop_process(self.proc)


# Icons and menus made, changed and dropped in a tight loop for `seconds`; returns the rounds.
STRESS = """
  const T = __QUELT__.tray, M = __QUELT__.menu;
  const icon = await __QUELT__.image.fromRgba([255,0,0,255, 0,255,0,128], 2, 1);
  const end = Date.now() + SECONDS * 1000;
  const kept = [];
  // One icon stays throughout, beside those that come and go.
  await T.create({id: 'steady', icon, menu: (await M.create([{text: 'Stay'}])).rid, title: 'steady'});
  let n = 0;
  while (Date.now() < end) {
    // Mostly the bare make-and-drop, where a watcher's reads race the icon's end; every
    // eighth round also changes menus and keeps a few icons for a while.
    if (n % 8) {
      const t = await T.create({id: 't' + n, icon, title: 'x'});
      await T.setTooltip(t.rid, 'tip');
      await T.removeById('t' + n++);
      continue;
    }
    const menu = await M.create([{text: 'Open'}, {item: 'Separator'}, {text: 'Item ' + n}]);
    const tray = await T.create({id: 't' + n, icon, menu: menu.rid, title: 'x', tooltip: 'y'});
    await T.setTooltip(tray.rid, 'tip ' + n);
    await M.append(menu.rid, [{text: 'More'}]);
    if (n % 3 === 0) await T.setMenu(tray.rid, null);
    kept.push(tray.rid);
    if (kept.length > 3) await __QUELT__.resource.close(kept.shift());
    await __QUELT__.resource.close(menu.rid);
    n++;
  }
  return n;"""


@unittest.skipUnless(watcher_available(), "needs python3-gi")
class TrayStressTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})

    def stress(self, seconds):
        run = self.run_page(PANEL_URL, STRESS.replace("SECONDS", str(seconds)), timeout=seconds + 30)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertGreater(run.result(), 20, run.lines)

    def test_icons_made_and_dropped_as_fast_as_possible_never_crash_the_shell(self):
        seconds = float(os.environ.get("QUELT_TRAY_STRESS_SECONDS", "3"))
        # A watcher that reads each icon, one that also clicks it and stalls, one that is stopped.
        for activate, drain, stopped in ((False, True, False), (True, False, False), (False, True, True)):
            watcher = Watcher(self.env, activate=activate, drain=drain)
            try:
                if stopped:
                    watcher.proc.send_signal(signal.SIGSTOP)
                self.stress(seconds)
                if drain and not stopped:
                    self.assertIn("steady", [p["Id"] for p in watcher.registered()], watcher.lines[-5:])
            finally:
                watcher.proc.send_signal(signal.SIGCONT)
                watcher.stop()
        self.stress(1)  # and without a watcher


@unittest.skipUnless(watcher_available(), "needs python3-gi")
class BusLossTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})
        # A bus at a path of its own, so that a new daemon can take the same address.
        self.socket = os.path.join(self.tmp, "bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + self.socket
        self.daemon = self.start_daemon()

    def start_daemon(self):
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        bus_env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        d = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=unix:path=" + self.socket,
                              "--print-address=1"], env=bus_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
        d.stdout.readline()
        self.addCleanup(stop_process, d)
        return d

    def test_the_tray_icon_survives_the_bus_and_comes_back_with_it(self):
        watcher = Watcher(self.env)
        self.addCleanup(watcher.stop)
        # The icon is made, then the page waits for a click that only a watcher on the next
        # bus can give.
        script = """
          const clicked = new Promise(r => __QUELT__.tray.onClick(r));
          const menu = await __QUELT__.menu.create([{text: 'Open'}]);
          report({created: await __QUELT__.tray.create({id: 'kept', menu: menu.rid, title: 'Kept'})});
          return await clicked;"""
        host = self.start(self.host_args(PANEL_URL, script, timeout=60))
        self.addCleanup(stop_process, host)
        self.assertTrue(wait_for(lambda: any(p["Id"] == "kept" for p in watcher.registered()), timeout=30),
                        watcher.lines)
        watcher.stop()
        self.daemon.terminate()
        self.daemon.wait()
        time.sleep(1.5)
        self.assertIsNone(host.poll(), "the shell ended with the bus")
        self.daemon = self.start_daemon()
        again = Watcher(self.env, activate=True)
        self.addCleanup(again.stop)
        out, err = host.communicate(timeout=60)
        self.assertEqual(host.returncode, 0, err[-2000:])
        self.assertIn('"id":"kept"', out.replace(" ", ""))
        props = [p for p in again.registered() if p["Id"] == "kept"]
        self.assertEqual(len(props), 1, again.lines)
        self.assertEqual((props[0]["Status"], props[0]["Title"], props[0]["menu_labels"]), ("Active", "Kept", ["Open"]))


class DataFolderTest(ShellTestCase):
    """Whatever the data folder holds, the shell starts with its defaults."""

    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})
        self.data = os.path.join(self.env["XDG_DATA_HOME"], "io.quelt.desktop.plotmark")
        os.makedirs(self.data)

    def starts(self, env=None):
        run = self.run_page(PANEL_URL, "return document.body.textContent;", timeout=30, env=env)
        self.assertEqual((run.rc, run.result()), (0, "panel"), run.stderr[-2000:])
        return run

    def test_state_files_that_cannot_be_read_are_set_aside(self):
        cases = {
            "a folder": lambda p: os.makedirs(os.path.join(p, "x")),
            "a FIFO": os.mkfifo,
            "a link to /dev/zero": lambda p: os.symlink("/dev/zero", p),
        }
        for what, make in cases.items():
            with self.subTest(what):
                for name in ("permissions.json", "zoom"):
                    make(os.path.join(self.data, name))
                run = self.starts()
                for name in ("permissions.json", "zoom"):
                    self.assertTrue(os.path.lexists(os.path.join(self.data, name + ".bad")), name)
                    self.assertFalse(os.path.lexists(os.path.join(self.data, name)), name)
                    self.assertIn(name + ".bad", run.stderr)
                    subprocess.run(["rm", "-rf", os.path.join(self.data, name + ".bad")], check=True)

    def test_data_folders_that_cannot_be_made_are_said_and_the_shell_starts(self):
        blocker = os.path.join(self.tmp, "a-file")
        with open(blocker, "w") as f:
            f.write("x")
        # The user's data directory under a file: the default one is used instead.
        run = self.starts(dict(self.env, XDG_DATA_HOME=os.path.join(blocker, "data")))
        self.assertIn("XDG_DATA_HOME is %s/data, which cannot be made a folder" % blocker, run.stderr)
        # The shell's own folder a file: the shell runs without keeping site data.
        os.rmdir(self.data)
        with open(self.data, "w") as f:
            f.write("x")
        run = self.starts()
        self.assertIn("cannot use the folder %s (" % self.data, run.stderr)

# Grows its heap by 8 MiB every 50 ms, each page touched, until it is stopped.
BOMB = """<!doctype html><body>bomb<script>
  const kept = [];
  setInterval(() => { const a = new Uint8Array(8 << 20); a.fill(1); kept.push(a); }, 50);
</script></body>"""


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


class MemoryLimitTest(ShellTestCase):
    def test_a_page_that_takes_all_memory_is_ended_near_the_limit(self):
        limit = 400
        self.add_pages({"app/plotmark": BOMB})
        args = self.host_args(PANEL_URL, keep_open=True, timeout=60) + ["--web-memory-limit", str(limit)]
        live = Live(self.start(args))
        self.addCleanup(live.proc.kill)
        peak = 0
        deadline = time.time() + 40
        while time.time() < deadline and not live.wait_err("exceeded the memory limit", timeout=0):
            peak = max([peak] + [rss_mib(p) for p in web_processes(live.proc.pid)])
            time.sleep(0.05)
        self.assertTrue(live.wait_err("web process ended", timeout=1), live.err[-5:])
        self.assertIn("exceeded the memory limit", str(live.err))
        # The engine looks four times a second, in which the page adds about 40 MiB; on a busy
        # machine the look may come late. Without the limit the page grows until the machine
        # has no memory left.
        self.assertLess(peak, 2 * limit)
        self.assertGreater(peak, limit / 2)
        live.proc.terminate()
        live.finish()


# A speech service that never answers: each run of spd-say waits.
HUNG_SPD_SAY = """#!/bin/sh
exec sleep 60
"""


class SignalTest(ShellTestCase):
    """A logout's SIGHUP or SIGTERM, or Ctrl+C, ends the shell as closing its window does."""

    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        with open(os.path.join(self.bin, "spd-say"), "w") as f:
            f.write(HUNG_SPD_SAY)
        os.chmod(os.path.join(self.bin, "spd-say"), 0o755)
        self.env["PATH"] = self.bin + os.pathsep + self.env["PATH"]
        self.host_limits["cancel-limit"] = 200

    def test_each_signal_ends_the_shell_with_status_0_and_its_children(self):
        script = """
          window.onbeforeunload = (e) => { e.preventDefault(); return 'stay'; };
          await __QUELT__.invoke('tts_speak', {text: 'hello'});
          report('speaking');
          await new Promise(() => {});"""
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=signum.name):
                live = Live(self.start(self.host_args(PANEL_URL, script, keep_open=True, timeout=60)))
                self.assertTrue(live.wait_out("speaking"), live.err[-5:])
                kids = lambda: [p for p in descendants(live.proc.pid) if program_of(p) == "sleep"]
                self.assertTrue(wait_for(kids, timeout=5))
                waiting = kids()
                live.proc.send_signal(signum)
                run = live.finish(timeout=15)
                self.assertEqual(run.rc, 0, run.stderr[-2000:])
                alive = [p for p in waiting if os.path.exists("/proc/%d" % p) and program_of(p) == "sleep"]
                self.assertEqual(alive, [], "a speech process outlived the shell")


if __name__ == "__main__":
    unittest.main()
