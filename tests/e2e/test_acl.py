"""Which pages may call commands, through the real engine: the URL the decision sees is the
committed URL of the calling top-level document."""
import unittest

from e2e import PANEL_URL, ShellTestCase

PAGE = "<!doctype html><body>page</body>"

# Tries an application-level test command and a granted host command; reports each outcome.
PROBE = """
  const out = {};
  for (const [name, cmd, args] of [['app', 'bench_noop', {}], ['host', 'event_emit', {event: 'probe'}]]) {
    try { await __QUELT__.invoke(cmd, args); out[name] = 'allowed'; }
    catch (e) { out[name] = e; }
  }
  return out;"""


class OriginTest(ShellTestCase):
    def test_granted_origins(self):
        allowed = {"app": "allowed", "host": "allowed"}
        refused = {"app": "Command bench_noop not allowed by ACL", "host": "Command event_emit not allowed by ACL"}
        cases = [
            (PANEL_URL, allowed),
            ("https://deep.sub.quelt.io/some/path?x=1&y=2#frag", allowed),
            ("", allowed),  # the placeholder page, a local page
            ("http://app.quelt.io/app/plotmark", refused),
            ("https://quelt.io/app/plotmark", refused),
            ("https://localhost/app/plotmark", refused),
            ("https://127.0.0.1/app/plotmark", refused),
            ("https://app.quelt.io:8443/app/plotmark", refused),
            ("https://evilquelt.io/app/plotmark", refused),
            ("https://app.quelt.io.evil.example/app/plotmark", refused),
        ]
        self.add_pages({"app/plotmark": PAGE})
        for url, expected in cases:
            with self.subTest(url=url):
                run = self.run_page(url, PROBE)
                self.assertEqual(run.result(), expected, run.lines)


class NavigationRaceTest(ShellTestCase):
    """A document that keeps calling while the window navigates: every call is judged by the
    document that made it, never by the one that comes next."""

    SPAM = """
      const tag = %s;
      let n = 0;
      const burst = () => { for (let i = 0; i < 40; i++)
        __QUELT__.invoke('bench_record', {tag: tag + '-' + (n++)}).catch(() => {}); };
      if (location.href.startsWith(%s)) {
        setInterval(burst, 0);
        addEventListener('pagehide', burst);
        addEventListener('beforeunload', burst);
        setTimeout(() => { location.href = %s; }, 400);
        await new Promise(() => {});
      }
      await __QUELT__.invoke('bench_record', {tag: 'arrived'}).catch(e => report({arrived_error: e}));
      return location.href;"""

    def setUp(self):
        super().setUp()
        self.record_calls()
        self.add_pages({"app/plotmark": PAGE})

    def test_refused_page_navigating_to_the_panel_gets_nothing_through(self):
        evil = "https://evil.example/app/plotmark"
        script = self.SPAM % ('"evil"', '"https://evil.example/"', '"%s"' % PANEL_URL)
        run = self.run_page(evil, script, every_load=True)
        self.assertEqual(run.result(), PANEL_URL, run.lines)
        recs = self.records()
        self.assertIn(["arrived", PANEL_URL], recs)
        self.assertEqual([r for r in recs if r[0].startswith("evil")], [])

    def test_panel_navigating_away_is_never_judged_by_the_next_page(self):
        # The window may only leave the panel for a navigation origin (a sign-in provider),
        # which loads there but is granted nothing.
        script = self.SPAM % ('"panel"', '"%s"' % PANEL_URL, '"https://evil.example/app/plotmark"')
        run = self.run_page(PANEL_URL, script, every_load=True, navigation_origins="https://evil.example")
        self.assertEqual(run.result(), "https://evil.example/app/plotmark", run.lines)
        self.assertIn({"arrived_error": "Command bench_record not allowed by ACL"}, run.lines)
        recs = self.records()
        self.assertGreater(len(recs), 0, "the panel's own calls went through")
        for tag, url in recs:
            self.assertTrue(tag.startswith("panel-"), tag)
            self.assertEqual(url, PANEL_URL)


class RefusalTextTest(ShellTestCase):
    def test_refusals_name_the_whole_command(self):
        # Names with a NUL, a line break, quotes and non-ASCII, on both routes (the long
        # argument takes the bulk route): the refusal carries each name as the page sent it.
        self.add_pages({"app/plotmark": PAGE})
        script = r"""
          const big = 'z'.repeat(100000);
          const out = {};
          for (const name of ['app_name\u0000', '\u0000', 'a\u0000b\nc"\\é😀', 'bench_noop\u0000x'])
            for (const [route, args] of [['message', {}], ['bulk', {value: big}]]) {
              try { await __QUELT__.invoke(name, args); out[route + ' ' + JSON.stringify(name)] = 'fulfilled'; }
              catch (e) { out[route + ' ' + JSON.stringify(name)] = e === 'Command ' + name + ' not allowed by ACL' ? 'whole' : e; }
            }
          return out;"""
        run = self.run_page(PANEL_URL, script)
        result = run.result()
        self.assertIsInstance(result, dict, run.lines)
        self.assertEqual(result, {k: "whole" for k in result}, run.lines)
        self.assertEqual(len(result), 8)


if __name__ == "__main__":
    unittest.main()
