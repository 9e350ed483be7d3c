"""The window's own keys, pressed for real through the X server: zoom (kept across a restart),
reload, history, the find bar, full screen, printing and close; and keys the page handles
itself stay the page's."""
import os
import subprocess
import time
import unittest

from e2e import PANEL_URL, ShellTestCase, net_wm_state, wait_for, wait_window, windows_of, x
from test_builtins import LiveHost

PAGE = """<!doctype html><body style='margin:0;height:100vh'>
<p>hay needle hay NEEDLE hay</p><input id=field>
</body>"""

# Runs on every load: reports the load, the page's width (which page zoom changes), the keys
# the page sees and what the find bar selects. 'b' makes the page take F5 for itself, 'n'
# follows a link to the second page.
SCRIPT = """
report({load: location.pathname, width: innerWidth, how: performance.getEntriesByType('navigation')[0].type});
addEventListener('keydown', (e) => {
  if (e.key === 'b') sessionStorage.block = '1';
  if (e.key === 'F5' && sessionStorage.block) e.preventDefault();
  if (e.key === 'n') location.href = '/app/second';
  report({key: e.key, prevented: e.defaultPrevented});
});
let width = innerWidth;
setInterval(() => { if (innerWidth !== width) report({width: width = innerWidth}); }, 50);
document.addEventListener('selectionchange', () => report({selection: String(getSelection())}));
await new Promise(() => {});
"""


def press(wid, *keys):
    for key in keys:
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
        time.sleep(0.15)


class KeysTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE, "app/second": PAGE})

    def open(self):
        host = LiveHost(self, PANEL_URL, SCRIPT, env=self.env, every_load=True)
        self.addCleanup(host.close)
        self.assertEqual(host.next("load"), "/app/plotmark")
        wid = wait_window(host.proc.pid)
        self.assertIsNotNone(wid)
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=False)
        subprocess.run(["xdotool", "mousemove", "--window", wid, "300", "300", "click", "1"], check=True)
        return host, wid

    def until(self, host, key, want, timeout=10):
        deadline = time.time() + timeout
        seen = []
        while time.time() < deadline:
            value = host.next(key, timeout=timeout)
            seen.append(value)
            if want(value):
                return value
        self.fail("no %s as wanted; saw %r" % (key, seen))

    def test_zoom_keys_change_the_page_zoom_and_the_level_survives_a_restart(self):
        host, wid = self.open()
        plain = host.seen[0]["width"]
        press(wid, "ctrl+plus")
        zoomed = self.until(host, "width", lambda w: w < plain)
        self.assertAlmostEqual(zoomed, plain / 1.1, delta=2)
        press(wid, "ctrl+minus", "ctrl+minus")
        self.until(host, "width", lambda w: w > plain)  # 90 %
        press(wid, "ctrl+0")
        self.until(host, "width", lambda w: w == plain)
        press(wid, "ctrl+equal", "ctrl+equal")  # 110 %, then 125 %
        self.until(host, "width", lambda w: abs(w - plain / 1.25) <= 2)
        press(wid, "ctrl+w")
        self.assertEqual(host.proc.wait(timeout=20), 0)
        with open(os.path.join(self.env["XDG_DATA_HOME"], "io.quelt.desktop.plotmark", "zoom")) as f:
            self.assertEqual(f.read().strip(), "1.25")

        again = LiveHost(self, PANEL_URL, SCRIPT, env=self.env, every_load=True)
        self.addCleanup(again.close)
        self.assertEqual(again.next("load"), "/app/plotmark")
        self.assertAlmostEqual(again.seen[0]["width"], plain / 1.25, delta=2)

    def test_ctrl_and_the_mouse_wheel_zoom_in_the_same_steps(self):
        host, wid = self.open()
        plain = host.seen[0]["width"]

        def wheel(button, times=1):
            subprocess.run(["xdotool", "mousemove", "--window", wid, "300", "300", "keydown", "ctrl"] +
                           ["click", button] * times + ["keyup", "ctrl"], check=True)

        wheel("4")  # up: in, 110 %
        self.assertAlmostEqual(self.until(host, "width", lambda w: w < plain), plain / 1.1, delta=2)
        wheel("5", 2)  # down twice: 90 %
        self.until(host, "width", lambda w: abs(w - plain / 0.9) <= 2)
        press(wid, "ctrl+0")
        self.until(host, "width", lambda w: w == plain)
        press(wid, "ctrl+w")
        self.assertEqual(host.proc.wait(timeout=20), 0)
        with open(os.path.join(self.env["XDG_DATA_HOME"], "io.quelt.desktop.plotmark", "zoom")) as f:
            self.assertEqual(f.read().strip(), "1")

    def test_reload_and_history_keys_unless_the_page_takes_the_key(self):
        host, wid = self.open()
        press(wid, "F5")
        self.assertEqual(host.next("load"), "/app/plotmark")
        self.assertEqual(host.seen[-1]["how"], "reload")
        wid = wait_window(host.proc.pid)

        # The page takes F5 for itself: no reload; Ctrl+R still reloads.
        press(wid, "b")
        self.assertEqual(host.next("key"), "b")
        press(wid, "F5")
        self.assertEqual(host.next("key"), "F5")
        self.assertTrue(host.seen[-1]["prevented"])
        press(wid, "ctrl+r")
        self.assertEqual(host.next("load"), "/app/plotmark")
        before = [s for s in host.seen if "load" in s]
        self.assertEqual(len(before), 3, host.seen)  # the first load, F5 and Ctrl+R; not the F5 the page took
        press(wid, "ctrl+shift+r")
        self.assertEqual(host.next("load"), "/app/plotmark")

        press(wid, "n")
        self.assertEqual(host.next("load"), "/app/second")
        press(wid, "alt+Left")
        self.assertEqual(host.next("load"), "/app/plotmark")
        press(wid, "alt+Right")
        self.assertEqual(host.next("load"), "/app/second")

    def test_find_bar_selects_matches_and_escape_gives_the_keys_back(self):
        host, wid = self.open()
        press(wid, "ctrl+f")
        time.sleep(0.3)
        subprocess.run(["xdotool", "type", "--delay", "50", "needle"], check=True)
        self.until(host, "selection", lambda s: s.lower() == "needle")
        press(wid, "Return")
        self.until(host, "selection", lambda s: s == "NEEDLE")
        press(wid, "shift+Return")
        self.until(host, "selection", lambda s: s == "needle")
        press(wid, "Escape")
        press(wid, "x")
        self.assertEqual(host.next("key"), "x")  # typing reaches the page again

    def test_fullscreen_print_dialog_and_close(self):
        host, wid = self.open()
        press(wid, "F11")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in net_wm_state(wid)), net_wm_state(wid))
        press(wid, "F11")
        self.assertTrue(wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" not in net_wm_state(wid)), net_wm_state(wid))

        press(wid, "ctrl+p")
        dialog = wait_for(lambda: [w for w in windows_of(host.proc.pid)
                                   if x("xdotool", "getwindowname", w).strip() == "Print"])
        self.assertTrue(dialog, "no print dialog")
        press(dialog[0], "Escape")
        self.assertTrue(wait_for(lambda: len(windows_of(host.proc.pid)) == 1))

        press(wid, "ctrl+q")
        self.assertEqual(host.proc.wait(timeout=20), 0)


if __name__ == "__main__":
    unittest.main()
