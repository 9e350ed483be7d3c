"""What a screen reader and a keyboard user meet when the window opens: the page has the
keyboard focus, and the window's own controls have names that say what they do. Read back
through AT-SPI on the test's private session bus (Debian's at-spi2-core and gir1.2-atspi-2.0),
as a screen reader reads it."""
import json
import os
import subprocess
import sys
import unittest

from e2e import PANEL_URL, Live, ShellTestCase, wait_for

# The system's Python, where Debian's gir1.2-atspi-2.0 is found.
GI_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

PAGE = """<!doctype html><title>panel</title><body><h1>Panel</h1><p>plots</p>
<script>addEventListener('keydown', (e) => report({key: e.key, target: document.activeElement.tagName}));</script>"""


class AccessibilityTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})
        # The toolkit's accessibility bridge on, as on a desktop with a screen reader.
        self.env.pop("NO_AT_BRIDGE", None)

    def probe(self, pid):
        p = subprocess.run([GI_PYTHON, os.path.join(os.path.dirname(__file__), "atspi_probe.py"), str(pid)],
                           env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        return json.loads(p.stdout)

    def live(self, script):
        live = Live(self.start(self.host_args(PANEL_URL, script, keep_open=True)))
        self.addCleanup(lambda: (live.proc.terminate(), live.finish()))
        return live

    def test_the_page_has_the_focus_when_the_window_opens(self):
        live = self.live("report({focus: document.hasFocus(), active: document.activeElement.tagName});"
                         "await new Promise(() => {});")
        self.assertTrue(live.wait_out("focus"), live.err)
        self.assertIn({"focus": True, "active": "BODY"}, live.out)
        # A key typed before any click goes to the page.
        self.assertTrue(live.window())
        subprocess.run(["xdotool", "key", "x"], check=True)
        self.assertTrue(live.wait_out("key"), live.err)
        self.assertIn({"key": "x", "target": "BODY"}, live.out)
        tree = self.probe(live.proc.pid)
        self.assertIn("document web", tree["roles"], tree)
        self.assertIn("panel", tree["documents"], tree)

    def test_the_find_bars_buttons_say_what_they_do(self):
        live = self.live("report('ready'); await new Promise(() => {});")
        self.assertTrue(live.wait_out("ready"), live.err)
        self.assertTrue(live.window())
        subprocess.run(["xdotool", "key", "ctrl+f"], check=True)
        tree = wait_for(lambda: (lambda t: "Next match" in t["buttons"] and t)(self.probe(live.proc.pid)), 10)
        self.assertTrue(tree, self.probe(live.proc.pid))
        self.assertEqual(tree["buttons"], ["Previous match", "Next match", "Close the find bar"])
        self.assertEqual(tree["focused"]["role"], "text", tree)  # the search field, ready for typing


if __name__ == "__main__":
    unittest.main()
