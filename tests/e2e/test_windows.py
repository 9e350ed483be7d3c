"""New windows: the panel's own popups open as child windows related to their opener, with
no native command; other sites open in the system browser (a recording xdg-open here)."""
import os
import subprocess
import unittest

from e2e import BUILD, PANEL_URL, DesktopTestCase, Live, stop_process, wait_for, windows_of, x

# The panel: a click anywhere runs window.open(TARGET); the script waits for the popup's
# word and reports what the opener saw.
OPENER = """<!doctype html><body style="margin:0">
<div id="area" style="position:fixed;inset:0;background:#eee">open</div>
<script>
  window.opened = new Promise((resolve) => {
    document.getElementById('area').addEventListener('click', () => {
      resolve(window.open(%r, 'signin', 'width=500,height=400'));
    });
  });
</script></body>"""

# The popup calls a command the main window is granted, tells its opener what came back,
# waits a moment (so the test can see its window), then closes itself.
POPUP = """<!doctype html><p>sign in</p><script>
  (async () => {
    const api = typeof __QUELT__;
    const outcome = await __QUELT__.invoke('bench_noop', {}).then(() => 'allowed', (e) => e);
    const record = await __QUELT__.invoke('bench_record', {tag: 'popup'}).then(() => 'allowed', (e) => e);
    window.opener.postMessage({api, outcome, record, bridge: window.__QUELT_DESKTOP__ === true}, '*');
    setTimeout(() => window.close(), 1500);
  })();
</script>"""

WAIT_POPUP = """
  report('ready');
  const w = await window.opened;
  if (w === null) { await new Promise((r) => setTimeout(r, 1000)); return {window: null}; }
  const said = await new Promise((r) => addEventListener('message', (e) => r(e.data), {once: true}));
  report('popup-open');
  for (let i = 0; i < 100 && !w.closed; i++) await new Promise((r) => setTimeout(r, 100));
  const mine = await __QUELT__.invoke('bench_noop', {}).then(() => 'allowed', (e) => e);
  return {said, closed: w.closed, opener_still: mine};"""


# A popup that tells its opener its width whenever it changes (page zoom changes it).
POPUP_WIDTH = """<!doctype html><body style="margin:0"><p>popup</p><script>
  let width = 0;
  setInterval(() => {
    if (innerWidth !== width) window.opener.postMessage({popup_width: width = innerWidth}, '*');
  }, 50);
</script></body>"""

# Reports each width the popup tells, until it is narrower than at first.
WAIT_ZOOM = """
  report('ready');
  await window.opened;
  const widths = await new Promise((resolve) => {
    const seen = [];
    addEventListener('message', (e) => {
      seen.push(e.data.popup_width);
      report(e.data);
      if (seen.length > 1 && seen[seen.length - 1] < seen[0]) resolve(seen);
    });
  });
  return {first: widths[0], last: widths[widths.length - 1]};"""


class PopupTest(DesktopTestCase):
    def test_a_popup_has_the_main_windows_keys(self):
        self.add_pages({"app/plotmark": OPENER % "/app/signin", "app/signin": POPUP_WIDTH})
        live = self.live(PANEL_URL, WAIT_ZOOM)
        self.assertTrue(live.wait_out("ready"), live.err)
        main = live.window()
        live.click()
        self.assertTrue(live.wait_out("popup_width"), (live.out, live.err))
        popups = wait_for(lambda: [w for w in windows_of(live.proc.pid) if w != main], 5)
        self.assertEqual(len(popups), 1)
        subprocess.run(["xdotool", "windowactivate", "--sync", popups[0]], check=False)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+plus"], check=True)
        run = live.finish()
        widths = run.result()
        self.assertIsNotNone(widths, (run.lines, run.stderr))
        self.assertAlmostEqual(widths["last"], widths["first"] / 1.1, delta=2, msg=(run.lines, run.stderr))
        self.assertEqual(run.rc, 0)

    def test_same_origin_popup_is_a_child_window_without_the_main_windows_channel(self):
        self.record_calls()
        self.add_pages({"app/plotmark": OPENER % "/app/signin", "app/signin": POPUP})
        live = self.live(PANEL_URL, WAIT_POPUP)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_out("popup-open"), (live.out, live.err))
        self.assertEqual(wait_for(lambda: len(windows_of(live.proc.pid)) == 2 and 2, 5), 2)
        run = live.finish()
        self.assertEqual(run.result(), {
            "said": {"api": "object", "bridge": True, "outcome": "Command bench_noop not allowed by ACL",
                     "record": "Command bench_record not allowed by ACL"},
            "closed": True,
            "opener_still": "allowed",
        }, (run.lines, run.stderr))
        self.assertEqual(self.records(), [])
        self.assertEqual(run.rc, 0)
        self.assertEqual(self.opened(), [])

    def test_other_sites_open_in_the_browser_and_window_open_returns_null(self):
        self.add_pages({"app/plotmark": OPENER % "https://other.example/share?plot=7"})
        live = self.live(PANEL_URL, WAIT_POPUP)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        run = live.finish()
        self.assertEqual(run.result(), {"window": None}, run.lines)
        self.assertEqual(wait_for(self.opened, 5), [["https://other.example/share?plot=7"]])

    def test_blank_target_link_to_another_site(self):
        self.add_pages({"app/plotmark": """<!doctype html><body style="margin:0">
          <a href="https://other.example/docs" target="_blank" style="position:fixed;inset:0;display:block">docs</a>"""})
        live = self.live(PANEL_URL, """report('ready');
          await new Promise((r) => addEventListener('click', r, {once: true, capture: true}));
          await new Promise((r) => setTimeout(r, 1500));
          return location.href;""")
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        run = live.finish()
        self.assertEqual(run.result(), PANEL_URL, run.lines)
        self.assertEqual(wait_for(self.opened, 5), [["https://other.example/docs"]], run.stderr)
        self.assertEqual(len(run.lines), 2, run.lines)


# Three targets side by side: a link to another site, a link on the panel's own site and an image.
MENU_PAGE = """<!doctype html><body style="margin:0">
<a href="https://other.example/docs" style="position:fixed;left:0;top:0;width:33%;height:100%;display:block">other</a>
<a href="/app/help" style="position:fixed;left:33%;top:0;width:33%;height:100%;display:block">help</a>
<img src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/%3E"
     style="position:fixed;left:66%;top:0;width:34%;height:100%">
</body>"""

# What the engine offers that the shell would refuse: a new window of its own for a link or
# an image, a download that no click started, the developer tools.
REFUSED = {"open-link-in-new-window", "open-image-in-new-window", "open-frame-in-new-window",
           "open-video-in-new-window", "open-audio-in-new-window", "download-link-to-disk",
           "download-image-to-disk", "download-video-to-disk", "download-audio-to-disk", "inspect-element"}


class ContextMenuTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": MENU_PAGE, "app/help": "<!doctype html>help"})

    def menu_at(self, live, fraction):
        """Right-clicks the window at fraction of its width, half way down; the menu the test
        host saw."""
        wid = live.window()
        width = int(x("xdotool", "getwindowgeometry", wid).split("Geometry: ")[1].split("x")[0])
        before = len([v for v in live.out if isinstance(v, dict) and "context_menu" in v])
        subprocess.run(["xdotool", "mousemove", "--window", wid, str(int(width * fraction)), "300", "click", "3"],
                       check=True)
        menus = wait_for(lambda: [v for v in live.out if isinstance(v, dict) and "context_menu" in v][before:], 10)
        self.assertTrue(menus, live.err)
        return menus[0]

    def test_no_item_the_shell_would_refuse_is_offered(self):
        live = self.live(PANEL_URL, "report('ready'); await new Promise(() => {});", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        for fraction, link, image in ((0.15, "https://other.example/docs", ""),
                                      (0.5, "https://app.quelt.io/app/help", ""), (0.85, "", "data:")):
            with self.subTest(link=link, image=image):
                menu = self.menu_at(live, fraction)
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                self.assertEqual(menu["link"], link)
                self.assertTrue(menu["image"].startswith(image), menu)
                items = menu["context_menu"]
                self.assertFalse(REFUSED & set(items), items)
                self.assertTrue(items, menu)
                self.assertNotEqual(items[0], "-", items)
                self.assertNotEqual(items[-1], "-", items)
                self.assertNotIn(["-", "-"], [items[i:i + 2] for i in range(len(items) - 1)], items)
                if link:
                    self.assertIn("copy-link-to-clipboard", items)
                if image:
                    self.assertIn("copy-image-to-clipboard", items)
        live.proc.terminate()
        live.finish()

    def test_open_link_to_another_site_goes_to_the_browser_as_a_click_does(self):
        live = self.live(PANEL_URL,
                         "report('ready'); while (!(await fetch('/app/done', {cache: 'no-store'})).ok)"
                         "  await new Promise((r) => setTimeout(r, 100));"
                         "return location.href;")
        self.assertTrue(live.wait_out("ready"), live.err)
        menu = self.menu_at(live, 0.15)
        self.assertEqual(menu["context_menu"][0], "custom", menu)  # the shell's own "Open Link"
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True)
        self.assertEqual(wait_for(self.opened, 10), [["https://other.example/docs"]], live.err)
        self.add_pages({"app/done": "done"})
        run = live.finish()
        self.assertEqual(run.result(), PANEL_URL, (run.lines, run.stderr))


# A text field over the whole window, focused, for words typed into it.
FIELD_PAGE = """<!doctype html><body style="margin:0">
<textarea autofocus spellcheck="true" style="position:fixed;inset:0;font:48px monospace;padding:0;border:0"></textarea>"""


class SpellingTest(DesktopTestCase):
    """Words typed into a text field are checked in the language of the user's locale: the
    context menu on a misspelt word offers the dictionary's guesses."""

    def guesses_for(self, typed, env=None):
        self.add_pages({"app/plotmark": FIELD_PAGE})
        live = Live(self.start(self.host_args(PANEL_URL, "report('ready'); await new Promise(() => {});",
                                              keep_open=True), env=env))
        self.addCleanup(stop_process, live.proc)
        self.assertTrue(live.wait_out("ready"), live.err)
        wid = live.window()
        subprocess.run(["xdotool", "mousemove", "--window", wid, "20", "30", "click", "1"], check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", typed + " "], check=True)
        # The first word, at the start of the first line.
        subprocess.run(["xdotool", "mousemove", "--window", wid, "40", "30", "click", "3"], check=True)
        menu = wait_for(lambda: next((v for v in live.out if isinstance(v, dict) and "context_menu" in v), None), 10)
        self.assertTrue(menu, live.err)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        live.proc.terminate()
        live.finish()
        return [i for i in menu["context_menu"] if i == "spelling-guess"], menu["context_menu"]

    def test_a_misspelt_word_gets_guesses_in_the_locales_language(self):
        guesses, items = self.guesses_for("helo")
        self.assertTrue(guesses, items)
        # Under a German locale a word that German spells otherwise gets guesses, and a German
        # word that is no English one gets none.
        env = dict(self.env, LANG="de_DE.UTF-8", LOCPATH=os.path.join(BUILD, "locales"))
        for name in ("LC_ALL", "LANGUAGE", "LC_MESSAGES"):
            env.pop(name, None)
        guesses, items = self.guesses_for("Strasse", env)
        self.assertTrue(guesses, items)
        guesses, items = self.guesses_for("Haus", env)
        self.assertFalse(guesses, items)


if __name__ == "__main__":
    unittest.main()
