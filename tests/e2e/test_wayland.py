"""The shell on Wayland: a headless weston compositor instead of the X server."""
import os
import subprocess
import time
import unittest

from e2e import PANEL_URL, ShellTestCase, wait_for


class WaylandTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.socket = "quelt-wl-%d" % os.getpid()
        env = dict(self.env, XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)
        self.weston_log = os.path.join(self.tmp, "weston.log")
        self.weston = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--socket=" + self.socket, "--idle-time=0", "--no-config",
             "--log=" + self.weston_log],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(os.path.join(runtime, self.socket)), timeout=20):
            self.fail("weston did not start: " + open(self.weston_log).read()[-2000:])
        self.env = env
        self.env["WAYLAND_DISPLAY"] = self.socket
        self.env["GDK_BACKEND"] = "wayland"

    def tearDown(self):
        self.weston.terminate()
        try:
            self.weston.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.weston.kill()
        super().tearDown()

    def test_window_opens_panel_loads_api_answers_and_closing_exits_0(self):
        self.add_pages({"app.quelt.io/app/plotmark": "<!doctype html><title>panel</title><p>plotmark</p>"})
        run = self.run_page(PANEL_URL, """
            const size = await __QUELT__.window.innerSize();
            return {
              text: document.body.textContent,
              name: await __QUELT__.app.name(),
              tts: typeof (await __QUELT__.invoke('tts_available', {})),
              desktop: window.__QUELT_DESKTOP__ === true,
              visible: await __QUELT__.window.isVisible(),
              width: size.width,
            };
        """)
        self.assertEqual(run.rc, 0, run.stderr[-3000:])
        result = run.result()
        self.assertIsNotNone(result, run.stderr[-3000:])
        self.assertEqual(result["text"], "plotmark")
        self.assertEqual(result["name"], "Quelt-plotmark")
        self.assertEqual(result["tts"], "boolean")
        self.assertTrue(result["desktop"])
        self.assertTrue(result["visible"])
        self.assertGreater(result["width"], 0)
        # It ran on the compositor, not on an X server.
        self.assertNotIn("cannot open display", run.stderr)


if __name__ == "__main__":
    unittest.main()
