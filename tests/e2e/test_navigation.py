"""The window's top-level document stays on the panel's origins: links elsewhere go to the
desktop through xdg-open (a recording one here), and only when the user started them."""
import os
import socket
import subprocess
import time
import unittest

from e2e import PANEL_URL, DesktopTestCase, Live, wait_for, x

# A page that is one big link (or button), so a click anywhere in the window is a click on it.
LINK_PAGE = """<!doctype html><body style="margin:0">
<a id="go" href="%s" style="position:fixed;inset:0;display:block;background:#eee">go</a>
<script>window.marker = 'the same document';</script></body>"""

# Waits for the user's click, gives the engine a moment to act on it, and reports where the
# window is; a navigation away would end the script instead.
AFTER_CLICK = """
  report('ready');
  await new Promise((r) => addEventListener('click', r, {once: true, capture: true}));
  await new Promise((r) => setTimeout(r, 1500));
  return {href: location.href, marker: window.marker};"""

KEPT = {"href": PANEL_URL, "marker": "the same document"}


class LinkTest(DesktopTestCase):
    def click_link(self, href):
        self.add_pages({"app/plotmark": LINK_PAGE % href})
        live = self.live(PANEL_URL, AFTER_CLICK)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        return live.finish()

    def test_user_clicks_hand_other_sites_and_mail_to_the_desktop(self):
        for href in ("https://other.example/help?topic=plots#axes", "mailto:support@example.com?subject=Plot",
                     "tel:+31201234567"):
            with self.subTest(href=href):
                os.path.exists(self.opened_log) and os.remove(self.opened_log)
                run = self.click_link(href)
                self.assertEqual(run.result(), KEPT, run.lines)
                self.assertEqual(wait_for(self.opened, 5), [[href]], run.stderr)
                self.assertEqual(run.rc, 0)

    def test_a_link_to_a_site_that_does_not_answer_still_goes_to_the_desktop(self):
        # No such host, a port where nothing listens, and one that takes the connection and
        # never answers: the panel stays, no error page.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed = s.getsockname()[1]
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.host_limits["first-response-limit"] = 2
        for href, host in (("https://nowhere.invalid/help", "nowhere.invalid"),
                           ("https://localhost:%d/" % closed, "localhost"),
                           ("https://localhost:%d/slow" % silent.getsockname()[1], "localhost")):
            with self.subTest(href=href):
                os.path.exists(self.opened_log) and os.remove(self.opened_log)
                self.add_pages({"app/plotmark": LINK_PAGE % href})
                script = AFTER_CLICK.replace("1500", "3500")
                live = Live(self.start(self.host_args(PANEL_URL, script) + ["--direct", host]))
                self.assertTrue(live.wait_out("ready"), live.err)
                live.click()
                run = live.finish()
                self.assertEqual(run.result(), KEPT, run.stderr[-2000:])
                self.assertEqual(wait_for(self.opened, 5), [[href]], run.stderr)
                self.assertNotIn("load failed", run.stderr)

    def test_local_files_are_never_opened(self):
        run = self.click_link("file:///etc/passwd")
        self.assertEqual(run.result(), KEPT, run.lines)
        self.assertEqual(self.opened(), [])

    def test_panel_links_load_in_the_window(self):
        self.add_pages({"app/plotmark": LINK_PAGE % "https://cdn.quelt.io/next", "next": "<p>next</p>"})
        live = self.live(PANEL_URL, "report(location.href); return null;", every_load=True, keep_open=True)
        self.assertTrue(live.wait_out(PANEL_URL))
        live.click()
        self.assertTrue(live.wait_out("https://cdn.quelt.io/next"), live.out)
        subprocess.run(["wmctrl", "-i", "-c", live.window()], check=True)
        self.assertEqual(live.finish().rc, 0)
        self.assertEqual(self.opened(), [])


class OtherProgramTest(DesktopTestCase):
    """A link to a scheme that starts some other program is handed over only after the user
    confirms, in a dialog that names the scheme and the program."""

    def setUp(self):
        super().setUp()
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "quelt-test-handler.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Quelt Test Handler\nExec=true %u\n"
                    "MimeType=x-scheme-handler/quelt-test;\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/quelt-test=quelt-test-handler.desktop\n")
        self.add_pages({"app/plotmark": LINK_PAGE % "quelt-test:run?x=1"})

    def answer_dialog(self, key):
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_err("asking before opening a quelt-test: link with Quelt Test Handler"), live.err)
        dialog = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^Open Link\\?$").split())
        self.assertTrue(dialog, "no confirmation dialog")
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog[0]], check=False)
        subprocess.run(["xdotool", "key", key], check=True)
        self.assertTrue(live.wait_err("the user declined" if key == "Escape" else "after the user confirmed"), live.err)
        subprocess.run(["wmctrl", "-i", "-c", live.window()], check=True)
        return live.finish()

    def test_declined(self):
        run = self.answer_dialog("Escape")
        self.assertEqual(run.rc, 0)
        self.assertEqual(self.opened(), [])

    def test_confirmed(self):
        run = self.answer_dialog("alt+o")
        self.assertEqual(run.rc, 0)
        self.assertEqual(wait_for(self.opened, 5), [["quelt-test:run?x=1"]])


class NoGestureTest(DesktopTestCase):
    """Navigations no user started are refused and logged, never handed over."""

    def test_script_and_hostile_frame_cannot_take_the_window_away(self):
        # (The test host's own script counts as a user gesture, so the pages do it themselves.)
        cases = [
            ("<script>setTimeout(() => { location.href = 'https://other.example/phish'; }, 100);</script>",
             "refused page https://other.example/phish: another site, without a user gesture"),
            ("<iframe src='https://evil.example/frame'></iframe>", None),
            ("<script>setTimeout(() => { location.href = 'mailto:x@example.com'; }, 100);</script>",
             "refused navigation to mailto:x@example.com: a mailto: link without a user gesture"),
            ("<script>setTimeout(() => { location.href = 'quelt-test:run'; }, 100);</script>",
             "refused navigation to quelt-test:run: a quelt-test: link without a user gesture"),
        ]
        self.add_pages({"evil.example/frame": "<script>top.location = 'https://other.example/framebust';</script>"})
        for body, logged in cases:
            with self.subTest(body):
                self.add_pages({"app/plotmark": "<!doctype html><body>%s<script>window.marker = 1;</script>" % body})
                run = self.run_page(PANEL_URL, "await new Promise((r) => setTimeout(r, 1500));"
                                               "return {href: location.href, marker: window.marker};")
                self.assertEqual(run.result(), {"href": PANEL_URL, "marker": 1}, run.lines)
                self.assertEqual(self.opened(), [])
                if logged:
                    self.assertIn(logged, run.stderr)


class NavigationOriginsTest(DesktopTestCase):
    """A sign-in provider listed in the navigation origins loads in the window, gets no
    native command, and sends the window back to the panel."""

    def test_sign_in_round_trip(self):
        self.add_pages({
            "app/plotmark": "<!doctype html><p>panel</p>",
            "other.example/authorize": "<!doctype html><p>sign in</p>",
        })
        script = """
          const here = location.href;
          if (here === %r) {
            if (!sessionStorage.getItem('went')) {
              sessionStorage.setItem('went', '1');
              location.href = 'https://other.example/authorize?client=plotmark';
              await new Promise(() => {});
            }
            return {back: here, api: await __QUELT__.invoke('bench_noop', {}).then(() => 'allowed', (e) => e)};
          }
          report({idp: here, api: await __QUELT__.invoke('bench_noop', {}).then(() => 'allowed', (e) => e)});
          location.href = %r;
          await new Promise(() => {});""" % (PANEL_URL, PANEL_URL)
        run = self.run_page(PANEL_URL, script, every_load=True, navigation_origins="https://other.example")
        self.assertIn({"idp": "https://other.example/authorize?client=plotmark",
                       "api": "Command bench_noop not allowed by ACL"}, run.lines)
        self.assertEqual(run.result(), {"back": PANEL_URL, "api": "allowed"}, run.lines)
        self.assertEqual(self.opened(), [])


if __name__ == "__main__":
    unittest.main()
