"""The host's built-in page API through the real engine: window queries checked against what
the X server says, the maximize toggle, events sent to one target, a menu bar clicked with
xdotool and a tray icon registered with a watcher on a private session bus."""
import json
import os
import queue
import re
import subprocess
import sys
import threading
import unittest

from e2e import PANEL_URL, ShellTestCase, net_wm_state, wait_for, wait_window, windows_of, x

PAGE = "<!doctype html><body style='margin:0;height:100vh'>panel</body>"

# The handshake between page and test: the page waits until the test has put a file of this
# name into the page directory.
GO = """const go = async (name) => {
  while (!(await fetch('/' + name, {cache: 'no-store'})).ok) await new Promise(r => setTimeout(r, 50));
};"""

QUERIES = [
    "window_list", "window_scale_factor", "window_inner_position", "window_outer_position", "window_inner_size",
    "window_outer_size", "window_is_fullscreen", "window_is_minimized", "window_is_maximized", "window_is_focused",
    "window_is_decorated", "window_is_resizable", "window_is_maximizable", "window_is_minimizable",
    "window_is_closable", "window_is_visible", "window_is_enabled", "window_is_always_on_top", "window_title",
    "window_theme", "window_current_monitor", "window_primary_monitor", "window_available_monitors",
    "window_cursor_position",
]


class LiveHost:
    """A test host that stays open; its reported lines are read as they come."""

    def __init__(self, case, url, script, env=None, every_load=False, extra=()):
        args = case.host_args(url, script, keep_open=True, every_load=every_load, timeout=60) + list(extra)
        self.proc = case.start(args, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if line:
                try:
                    self.lines.put(json.loads(line))
                except ValueError:
                    pass
        self.lines.put(None)

    def next(self, key, timeout=40):
        """The next reported object that has key."""
        while True:
            item = self.lines.get(timeout=timeout)
            if item is None:
                raise AssertionError("the host ended before reporting %r; saw %r; stderr: %s"
                                     % (key, self.seen, self.proc.stderr.read()[-2000:]))
            self.seen.append(item)
            if isinstance(item, dict) and "error" in item:
                raise AssertionError("the page script failed: %r" % item)
            if isinstance(item, dict) and key in item:
                return item[key]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()


def xwininfo(wid):
    out = x("xwininfo", "-id", wid)
    get = lambda name: int(re.search(name + r":\s+(-?\d+)", out).group(1))
    return {"x": get("Absolute upper-left X"), "y": get("Absolute upper-left Y"),
            "width": get("Width"), "height": get("Height")}


class WindowQueryTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})

    def test_queries_agree_with_the_x_server_and_the_toggle_changes_the_state(self):
        script = GO + """
          const q = async () => {
            const out = {};
            for (const c of %s) out[c] = await __QUELT__.invoke(c, {});
            return out;
          };
          // The state and the new size arrive in separate notifications; wait for both.
          const until = async (want, old) => {
            const W = __QUELT__.window;
            while (await W.isMaximized() !== want || JSON.stringify(await W.innerSize()) === old)
              await new Promise(r => setTimeout(r, 50));
          };
          await until(true, JSON.stringify({width: 1280, height: 800}));  // opened maximized
          const first = await q();
          report({first});
          await go('go-1');
          await __QUELT__.window.toggleMaximize();
          await until(false, JSON.stringify(first.window_inner_size));
          const restored = await q();
          report({restored});
          await go('go-2');
          await __QUELT__.window.toggleMaximize();
          await until(true, JSON.stringify(restored.window_inner_size));
          report({maximized: await q()});
          await new Promise(() => {});""" % json.dumps(QUERIES)
        host = LiveHost(self, PANEL_URL, script)
        try:
            wid = wait_window(host.proc.pid)
            self.assertIsNotNone(wid)
            first = host.next("first")
            self.assertTrue(wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in net_wm_state(wid)))
            self.check_against_x(first, wid, maximized=True)
            self.assertEqual(first["window_list"], ["main"])
            self.assertEqual(first["window_title"], "Velmari")
            self.assertEqual(first["window_scale_factor"], 1)
            for flag in ("window_is_decorated", "window_is_resizable", "window_is_maximizable",
                         "window_is_minimizable", "window_is_closable", "window_is_visible", "window_is_enabled"):
                self.assertIs(first[flag], True, flag)
            for flag in ("window_is_fullscreen", "window_is_minimized", "window_is_always_on_top"):
                self.assertIs(first[flag], False, flag)
            self.assertIn(first["window_theme"], ("light", "dark"))
            screen = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", x("xdpyinfo"))
            monitor = first["window_primary_monitor"]
            self.assertEqual(monitor["size"], {"width": int(screen.group(1)), "height": int(screen.group(2))})
            self.assertEqual(monitor["position"], {"x": 0, "y": 0})
            self.assertEqual(first["window_current_monitor"], monitor)
            self.assertEqual(first["window_available_monitors"], [monitor])
            # The outer frame holds the inner area.
            inner, outer = first["window_inner_size"], first["window_outer_size"]
            self.assertGreaterEqual(outer["width"], inner["width"])
            self.assertGreaterEqual(outer["height"], inner["height"])

            self.add_pages({"go-1": "go"})
            restored = host.next("restored")
            self.assertTrue(wait_for(lambda: "MAXIMIZED" not in net_wm_state(wid)), net_wm_state(wid))
            self.check_against_x(restored, wid, maximized=False)
            self.assertEqual(restored["window_inner_size"], {"width": 1280, "height": 800})
            # The pointer sits where xdotool puts it.
            subprocess.run(["xdotool", "mousemove", "123", "234"], check=True)
            self.add_pages({"go-2": "go"})
            again = host.next("maximized")
            pos = again["window_cursor_position"]
            loc = dict(kv.split(":") for kv in x("xdotool", "getmouselocation").split()[:2])
            self.assertEqual(pos, {"x": int(loc["x"]), "y": int(loc["y"])})
            self.assertTrue(wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in net_wm_state(wid)))
            self.check_against_x(again, wid, maximized=True)
        finally:
            host.close()

    def check_against_x(self, q, wid, maximized):
        info = xwininfo(wid)
        self.assertEqual(q["window_is_maximized"], maximized)
        self.assertEqual(q["window_inner_size"], {"width": info["width"], "height": info["height"]})
        self.assertEqual(q["window_inner_position"], {"x": info["x"], "y": info["y"]})
        name = x("xprop", "-id", wid, "_NET_WM_NAME")
        self.assertIn('"%s"' % q["window_title"], name)

    def test_mobile_queries_say_so_and_changes_are_refused(self):
        script = """
          const out = {};
          const calls = [['window_activity_name', {}], ['window_scene_identifier', {}],
                         ['window_set_title', {title: 'x'}], ['window_set_size', {value: {width: 10, height: 10}}],
                         ['window_close', {}], ['window_create', {options: {label: 'two'}}],
                         ['app_hide', {}], ['webview_create', {}], ['no_such_command', {}]];
          for (const [c, a] of calls) {
            try { out[c] = {ok: await __QUELT__.invoke(c, a)}; } catch (e) { out[c] = e; }
          }
          out.title = await __QUELT__.window.title();
          out.windows = await __QUELT__.window.list();
          return out;"""
        run = self.run_page(PANEL_URL, script)
        r = run.result()
        self.assertIsNotNone(r, run.lines)
        self.assertEqual(r["window_activity_name"], "the activity name exists only on mobile platforms")
        self.assertEqual(r["window_scene_identifier"], "the scene identifier exists only on mobile platforms")
        for c in ("window_set_title", "window_set_size", "window_close", "window_create", "app_hide",
                  "webview_create", "no_such_command"):
            self.assertEqual(r[c], "Command %s not allowed by ACL" % c)
        self.assertEqual(r["title"], "Velmari")
        self.assertEqual(r["windows"], ["main"])
        self.assertEqual(run.rc, 0)


class PageApiTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})

    def test_groups_answer_from_the_page(self):
        script = """
          const Q = __QUELT__;
          const png = [137,80,78,71,13,10,26,10,0,0,0,13,73,72,68,82,0,0,0,1,0,0,0,1,8,6,0,0,0,31,21,196,137,
                       0,0,0,13,73,68,65,84,120,156,99,248,207,192,240,31,0,5,0,1,255,137,153,61,29,0,0,0,0,73,69,
                       78,68,174,66,96,130];
          const img = await Q.image.fromBytes(png);
          const raw = await Q.image.fromRgba([1,2,3,4, 5,6,7,8], 2, 1);
          const out = {
            name: await Q.app.name(), version: await Q.app.version(), identifier: await Q.app.identifier(),
            hostVersion: await Q.app.hostVersion(), bundle: await Q.app.bundleType(),
            multi: await Q.app.supportsMultipleWindows(),
            appData: await Q.path.resolveDirectory('appData'),
            joined: await Q.path.join('a', '..', 'b//c'), ext: await Q.path.extname('x.tar.gz'),
            pngSize: await Q.image.size(img), pngRgba: Array.from(await Q.image.rgba(img)),
            rawRgba: Array.from(await Q.image.rgba(raw)),
            badRgba: await Q.image.fromRgba([1,2,3], 2, 1).catch(e => e),
            webviews: await Q.webview.list(), webviewSize: await Q.webview.size(),
            innerSize: await Q.window.innerSize(),
          };
          await Q.resource.close(img);
          out.afterClose = await Q.image.size(img).catch(e => e);
          out.closeTwice = await Q.resource.close(img).catch(e => e);
          out.themeListen = typeof (await Q.app.listen('theme-changed', () => {}));
          out.badAppEvent = await Q.app.listen('nope', () => {}).catch(e => e);
          return out;"""
        run = self.run_page(PANEL_URL, script)
        r = run.result()
        self.assertIsNotNone(r, run.lines)
        self.assertEqual((r["name"], r["version"], r["identifier"]),
                         ("Quelt-plotmark", "1.0.0", "io.quelt.desktop.plotmark"))
        self.assertRegex(r["hostVersion"], r"^1\.0\.0\+webkitgtk\.\d+\.\d+\.\d+\.gtk\.3\.\d+\.\d+$")
        self.assertIsNone(r["bundle"])  # a build tree is no package
        self.assertIs(r["multi"], True)
        self.assertEqual(r["appData"], os.path.join(self.env["XDG_DATA_HOME"], "io.quelt.desktop.plotmark"))
        self.assertEqual((r["joined"], r["ext"]), ("b/c", ".gz"))
        self.assertEqual(r["pngSize"], {"width": 1, "height": 1})
        self.assertEqual(r["pngRgba"], [255, 0, 0, 255])  # one opaque red pixel
        self.assertEqual(r["rawRgba"], [1, 2, 3, 4, 5, 6, 7, 8])
        self.assertEqual(r["badRgba"], "invalid rgba data: 2x1 needs 8 bytes, got 3")
        self.assertEqual(r["webviews"], [{"label": "main", "windowLabel": "main"}])
        self.assertEqual(r["webviewSize"], r["innerSize"])
        self.assertRegex(r["afterClose"], r"^resource id \d+ is invalid$")
        self.assertEqual(r["closeTwice"], r["afterClose"])
        self.assertEqual(r["themeListen"], "function")
        self.assertEqual(r["badAppEvent"], "unknown application event `nope`")

    def test_emit_to_reaches_only_the_named_window(self):
        script = """
          const got = [];
          let done;
          const last = new Promise(r => { done = r; });
          await __QUELT__.listen('ping', (e) => { got.push(e.payload); if (e.payload === 'for-main') done(); });
          await __QUELT__.emitTo('elsewhere', 'ping', 'for-elsewhere');
          await __QUELT__.emitTo('main', 'ping', 'for-main');
          await last;
          return got;"""
        run = self.run_page(PANEL_URL, script)
        # Deliveries keep their order, so a stray one would have come first.
        self.assertEqual(run.result(), ["for-main"], run.lines)


class MenuBarTest(ShellTestCase):
    def test_window_menu_bar_click_reaches_the_page(self):
        self.add_pages({"app/plotmark": PAGE})
        script = """
          const M = __QUELT__.menu;
          const before = await __QUELT__.webview.position();
          const menu = await M.create([{text: 'File', id: 'file', items: [
            {text: 'Say hi', id: 'say-hi', accelerator: 'CmdOrCtrl+H'}, {item: 'Separator'},
            {text: 'Check me', id: 'check', checked: false}]}]);
          let clicked;
          const click = new Promise(r => { clicked = r; });
          await M.onClick((id) => clicked(id));
          await M.setAsWindowMenu(menu.rid);
          const file = await M.get(menu.rid, 'file');
          const items = await M.items(file.rid);
          // The bar takes its place at the next layout.
          let after;
          while ((after = await __QUELT__.webview.position()).y === 0) await new Promise(r => setTimeout(r, 50));
          report({ready: {before, after, items}});
          return await click;"""
        host = LiveHost(self, PANEL_URL, script)
        try:
            wid = wait_window(host.proc.pid)
            self.assertIsNotNone(wid)
            ready = host.next("ready")
            self.assertEqual(ready["before"], {"x": 0, "y": 0})
            self.assertGreater(ready["after"]["y"], 0)  # the bar sits above the web view
            self.assertEqual([(i["id"], i["kind"]) for i in ready["items"]],
                             [("say-hi", "Normal"), (ready["items"][1]["id"], "Predefined"), ("check", "Check")])
            self.assertTrue(wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in net_wm_state(wid)))
            bar = ready["after"]["y"]
            # Other tests may share the display and cover the window; a click that went
            # astray is tried again with the window raised.
            result = None
            for _ in range(3):
                subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=20)
                before = set(x("xdotool", "search", "--onlyvisible", "--class", ".").split())
                # "File" is the bar's first entry; its menu opens as a window of its own, right
                # below it, with "Say hi" on top.
                subprocess.run(["xdotool", "mousemove", "--window", wid, "15", str(bar // 2), "click", "1"], check=True)
                self.assertTrue(wait_for(lambda: set(x("xdotool", "search", "--onlyvisible", "--class", ".").split())
                                         - before), "no menu window appeared")
                subprocess.run(["xdotool", "mousemove", "--window", wid, "40", str(bar + 14), "click", "1"], check=True)
                try:
                    result = host.next("result", timeout=10)
                    break
                except queue.Empty:
                    subprocess.run(["xdotool", "key", "Escape"], check=True)
            self.assertEqual(result, "say-hi")
        finally:
            host.close()


class PopupMenuTest(ShellTestCase):
    def test_closing_the_window_with_a_popup_open_ends_the_process(self):
        self.add_pages({"app/plotmark": PAGE})
        script = GO + """
          const M = __QUELT__.menu;
          const menu = await M.create([{text: 'One'}, {text: 'Two'}]);
          report({menu: menu.rid});
          // A popup whose grab fails (another window holds the pointer) does not show; the
          // test asks again.
          for (let i = 1; ; ++i) {
            await go('go' + i);
            await M.popup(menu.rid, {x: 40, y: 40});
          }"""
        host = LiveHost(self, PANEL_URL, script)
        try:
            wid = wait_window(host.proc.pid)
            self.assertIsNotNone(wid)
            host.next("menu")
            shown = False
            for attempt in range(1, 4):
                subprocess.run(["xdotool", "windowactivate", "--sync", wid], timeout=20)
                before = set(x("xdotool", "search", "--onlyvisible", "--class", ".").split())
                self.add_pages({"go%d" % attempt: "go"})
                if wait_for(lambda: set(x("xdotool", "search", "--onlyvisible", "--class", ".").split()) - before):
                    shown = True
                    break
            self.assertTrue(shown, "no popup menu appeared")
            subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
            self.assertEqual(host.proc.wait(timeout=15), 0)
        finally:
            host.close()


# The watcher runs on the system's Python, where Debian's python3-gi lives.
WATCHER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def watcher_available():
    if subprocess.run(["sh", "-c", "command -v dbus-daemon"], capture_output=True).returncode != 0:
        return False
    return subprocess.run([WATCHER_PYTHON, "-c", "from gi.repository import Gio"], capture_output=True).returncode == 0


@unittest.skipUnless(watcher_available(), "needs dbus-daemon and python3-gi")
class TrayTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})
        # The watcher lives on the test's private session bus.
        self.watcher = subprocess.Popen([WATCHER_PYTHON, os.path.join(os.path.dirname(__file__), "sni_watcher.py"),
                                         "--activate"], env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop, self.watcher)
        self.assertEqual(json.loads(self.watcher.stdout.readline()), {"ready": True})

    @staticmethod
    def stop(p):
        if p.poll() is None:
            p.terminate()
            p.wait()
        p.stdout.close()

    def test_icon_registers_and_a_click_reaches_the_page(self):
        script = """
          const T = __QUELT__.tray;
          const icon = await __QUELT__.image.fromRgba([255,0,0,255, 0,255,0,128], 2, 1);
          const menu = await __QUELT__.menu.create([{text: 'Open'}, {item: 'Separator'}, {text: 'Quit soon'}]);
          let clicked;
          const click = new Promise(r => { clicked = r; });
          await T.onClick((e) => clicked(e));
          const tray = await T.create({id: 'panel-tray', icon, menu: menu.rid, title: 'Plotmark',
                                       tooltip: 'Plotmark is running'});
          report({created: tray, again: await T.create({id: 'panel-tray'}).catch(e => e),
                  found: await T.getById('panel-tray')});
          return await click;"""
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        created = run.find("created")
        self.assertIsNotNone(created, run.lines)
        self.assertEqual(created["created"]["id"], "panel-tray")
        self.assertEqual(created["found"], created["created"]["rid"])
        self.assertEqual(created["again"], "a tray icon with the id `panel-tray` already exists")
        self.assertEqual(run.result(), {"id": "panel-tray", "type": "Click", "button": "Left",
                                        "position": {"x": 5, "y": 6}})
        self.watcher.terminate()
        out = [json.loads(l) for l in self.watcher.stdout.read().splitlines() if l.strip()]
        registered = [o for o in out if "registered" in o]
        self.assertEqual(len(registered), 1, out)
        props = registered[0]["props"]
        self.assertEqual(props["Id"], "panel-tray")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["Category"], "ApplicationStatus")
        self.assertEqual(props["IconPixmap"], [[2, 1, [255, 255, 0, 0, 128, 0, 255, 0]]])  # ARGB, network order
        self.assertEqual(props["Title"], "Plotmark")
        self.assertEqual(props["ToolTip"], ["", [], "Plotmark is running", ""])
        self.assertIs(props["ItemIsMenu"], True)
        self.assertEqual(props["menu_labels"], ["Open", None, "Quit soon"])

    def test_two_icons_at_once_each_registered_and_clickable(self):
        script = """
          const T = __QUELT__.tray;
          const clicks = [];
          let done;
          const both = new Promise(r => { done = r; });
          await T.onClick((e) => { clicks.push(e.id); if (clicks.length === 2) done(); });
          const made = [];
          for (const [id, label] of [['first', 'One'], ['second', 'Two']]) {
            const menu = await __QUELT__.menu.create([{text: label}]);
            made.push(await T.create({id, menu: menu.rid, title: label}));
          }
          report({created: made});
          await both;
          return clicks.sort();"""
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertIsNotNone(run.find("created"), run.lines)
        self.assertEqual([t["id"] for t in run.find("created")["created"]], ["first", "second"])
        self.assertEqual(run.result(), ["first", "second"])
        self.watcher.terminate()
        out = [json.loads(l) for l in self.watcher.stdout.read().splitlines() if l.strip()]
        registered = {o["props"]["Id"]: o for o in out if "registered" in o}
        self.assertEqual(sorted(registered), ["first", "second"], out)
        self.assertNotEqual(registered["first"]["registered"], registered["second"]["registered"])
        self.assertEqual({i: r["props"]["menu_labels"] for i, r in registered.items()},
                         {"first": ["One"], "second": ["Two"]})
        self.assertEqual(sorted(o["activated"] for o in out if "activated" in o),
                         sorted(r["registered"] for r in registered.values()))


if __name__ == "__main__":
    unittest.main()
