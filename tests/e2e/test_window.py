"""The window `main` of the shipped program, read back from outside."""
import os
import re
import subprocess
import time
import unittest

from e2e import BUILD, PANEL_URL, SHELL, ShellTestCase, inner_size, net_wm_state, wait_for, wait_window, windows_of, x

NO_DISPLAY = ("No display could be opened: start quelt-plotmark from a desktop session, or without one under a "
              "virtual display with \"xvfb-run -a quelt-plotmark\".")
NO_DISPLAY_DE = ("Es konnte kein Bildschirm geöffnet werden: Starten Sie quelt-plotmark in einer Desktop-Sitzung "
                 "oder ohne eine solche auf einem virtuellen Bildschirm mit „xvfb-run -a quelt-plotmark“.")


class MainWindowTest(ShellTestCase):
    def test_opens_maximized_titled_and_restores_to_its_size(self):
        proc = self.start([SHELL])
        try:
            wid = wait_window(proc.pid)
            self.assertIsNotNone(wid, "no window appeared")
            self.assertEqual(x("xdotool", "getwindowname", wid).strip(), "Velmari")
            self.assertTrue(wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in net_wm_state(wid)), net_wm_state(wid))
            self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", net_wm_state(wid))
            hints = x("xprop", "-id", wid, "WM_NORMAL_HINTS")
            self.assertIn("program specified minimum size: 480 by 360", hints)
            self.assertIn("_NET_WM_PID", x("xprop", "-id", wid, "_NET_WM_PID"))
            # The icon at each size, for the window manager and the task switcher to choose from.
            icons = re.findall(r"Icon \((\d+) x (\d+)\)", x("xprop", "-id", wid, "_NET_WM_ICON"))
            self.assertEqual(sorted(int(w) for w, h in icons if w == h), [16, 32, 48, 64, 128])

            # Restored, the inner area is 1280 x 800.
            subprocess.run(["wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz"], check=True)
            self.assertTrue(wait_for(lambda: "MAXIMIZED" not in net_wm_state(wid)))
            self.assertEqual(wait_for(lambda: inner_size(wid) == (1280, 800) and inner_size(wid)), (1280, 800))

            # It cannot be made smaller than 480 x 360.
            subprocess.run(["xdotool", "windowsize", wid, "200", "100"], check=True)
            time.sleep(0.5)
            w, h = inner_size(wid)
            self.assertGreaterEqual(w, 480)
            self.assertGreaterEqual(h, 360)

            # Closing the window ends the process with status 0.
            subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
            self.assertEqual(proc.wait(timeout=20), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()

    def test_not_centred_and_only_one_window(self):
        proc = self.start([SHELL])
        try:
            wid = wait_window(proc.pid)
            self.assertIsNotNone(wid)
            # Settled: exactly one visible top-level window of the process.
            self.assertEqual(wait_for(lambda: len(windows_of(proc.pid)) == 1 and 1), 1, windows_of(proc.pid))
            hints = x("xprop", "-id", wid, "WM_NORMAL_HINTS")
            self.assertNotIn("window gravity: Center", hints)
        finally:
            proc.terminate()
            proc.wait()

    def test_arguments_are_ignored_and_the_window_opens(self):
        for args in (["--help"], ["-h"], ["--version"], ["--url=https://evil.example/", "x"]):
            with self.subTest(args=args):
                proc = self.start([SHELL, *args])
                try:
                    wid = wait_window(proc.pid)
                    self.assertIsNotNone(wid, "no window appeared")
                    self.assertEqual(x("xdotool", "getwindowname", wid).strip(), "Velmari")
                finally:
                    if proc.poll() is None:
                        proc.terminate()
                    out, _ = proc.communicate(timeout=20)
                self.assertEqual(out, "", "nothing is printed")


class StartupFailureTest(ShellTestCase):
    def test_bad_panel_url_stops_before_any_window(self):
        for url in ("httpfoo", "http", "https://exa mple.com/", "http://[::1/"):
            with self.subTest(url=url):
                proc = self.start(self.host_args(url))
                seen = []
                while proc.poll() is None:
                    seen += windows_of(proc.pid)
                    time.sleep(0.05)
                out, err = proc.communicate()
                self.assertNotEqual(proc.returncode, 0)
                self.assertTrue(err.startswith("invalid QUELT_PANEL_URL"), err)
                self.assertEqual(seen, [])

    def test_no_display(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        p = subprocess.run([SHELL], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, NO_DISPLAY + "\n")
        # The same sentence in the user's language, from the translations of this build.
        env.update(LANG="de_DE.UTF-8", LOCPATH=os.path.join(BUILD, "locales"))
        env.pop("LC_ALL", None)
        env.pop("LANGUAGE", None)
        p = subprocess.run(self.host_args(PANEL_URL), env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, NO_DISPLAY_DE + "\n")


if __name__ == "__main__":
    unittest.main()
