"""Closing the window goes to the page first: a page with unsaved work gets the engine's
leave-page question; the process still exits 0 once the window closes."""
import subprocess
import time
import unittest

from e2e import PANEL_URL, DesktopTestCase

UNSAVED = """<!doctype html><body style="margin:0">
<div style="position:fixed;inset:0;background:#eee">unsaved work</div>
<script>
  addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = ''; report('asked'); });
</script></body>"""


class CloseTest(DesktopTestCase):
    def test_page_with_unsaved_work_is_asked_first(self):
        self.add_pages({"app/plotmark": UNSAVED})
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()  # the engine asks only pages the user has interacted with
        time.sleep(0.5)
        subprocess.run(["wmctrl", "-i", "-c", live.window()], check=True)
        self.assertTrue(live.wait_out("asked"), live.out)
        time.sleep(1)
        self.assertIsNone(live.proc.poll(), "the window closed without asking")
        # Leaving the page closes the window, and the process ends as usual.
        subprocess.run(["xdotool", "key", "Return"], check=True)
        run = live.finish(timeout=20)
        self.assertEqual(run.rc, 0, run.stderr)

    def test_page_without_handler_closes_at_once_and_script_cannot_close_it(self):
        self.add_pages({"app/plotmark": "<!doctype html><p>panel</p>"})
        live = self.live(PANEL_URL, "window.close(); await new Promise((r) => setTimeout(r, 1000)); report('open'); return null;",
                         keep_open=True)
        self.assertTrue(live.wait_out("open"), (live.out, live.err))
        subprocess.run(["wmctrl", "-i", "-c", live.window()], check=True)
        run = live.finish(timeout=20)
        self.assertEqual(run.rc, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
