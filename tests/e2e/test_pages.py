"""What the window loads, the page API, the placeholder page and site data, through the
real engine with pages from the local HTTPS server."""
import os
import unittest

from e2e import PANEL_URL, ShellTestCase

PANEL_PAGE = {"app.quelt.io/app/plotmark": """<!doctype html><html><head>
<script>window.apiBeforePageScripts = typeof window.__QUELT__ === 'object' &&
  typeof window.__QUELT__.invoke === 'function';</script></head><body>panel</body></html>"""}


class WindowUrlTest(ShellTestCase):
    def test_panel_url_is_loaded_with_the_page_api_before_its_scripts(self):
        self.add_pages(PANEL_PAGE)
        run = self.run_page(PANEL_URL, "return {href: location.href, early: window.apiBeforePageScripts};")
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"href": PANEL_URL, "early": True})

    def test_the_page_sees_no_globals_of_the_shell_but_its_flags_and_api(self):
        # The bridge's and the drop script's state stays in their closures and the host's
        # script world; symbols count too.
        self.add_pages(PANEL_PAGE)
        run = self.run_page(PANEL_URL, """
            const names = (o) => Reflect.ownKeys(o).map(String).filter((k) => /quelt/i.test(k));
            return {window: names(window).sort(), document: names(document),
                    symbol: Symbol.for('quelt.desktop.bridge.listener') in window};""")
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"window": ["__QUELT_DESKTOP_BRIDGE_INSTALLED__", "__QUELT_DESKTOP__", "__QUELT__"],
                                        "document": [], "symbol": False})

    def test_plain_http_panel_url_loads_over_http(self):
        self.add_pages(PANEL_PAGE)
        run = self.run_page("http://app.quelt.io/app/plotmark", "return location.protocol;")
        self.assertEqual(run.result(), "http:")

    def test_urls_without_the_http_prefix_show_the_placeholder(self):
        script = """
          const same = await fetch('/index.html');
          const missing = await fetch('/nothing.html');
          return {href: location.href, body: document.body.innerHTML, text: (await same.text()).length,
                  csp: same.headers.get('content-security-policy'), status: same.status,
                  missing: missing.status, api: typeof window.__QUELT__};"""
        for url in ("", "ftp://app.quelt.io/app/plotmark", "HTTPS://app.quelt.io/app/plotmark"):
            with self.subTest(url=url):
                run = self.run_page(url, script)
                self.assertEqual(run.rc, 0, run.stderr)
                self.assertEqual(run.result(), {"href": "quelt://localhost/index.html", "body": "", "text": 472,
                                                "csp": None, "status": 200, "missing": 404, "api": "object"})

    def test_environment_variable_changes_nothing(self):
        self.add_pages(PANEL_PAGE)
        env = dict(self.env)
        env["QUELT_PANEL_URL"] = "https://evil.example/"
        run = self.run_page(PANEL_URL, "return location.href;", env=env)
        self.assertEqual(run.result(), PANEL_URL)


class SiteDataTest(ShellTestCase):
    def test_cookies_and_local_storage_survive_a_restart(self):
        self.add_pages(PANEL_PAGE)
        first = self.run_page(PANEL_URL, """
            document.cookie = 'session=abc123; max-age=86400; path=/; secure';
            localStorage.setItem('panel', 'kept');
            return document.cookie;""")
        self.assertEqual(first.result(), "session=abc123")
        second = self.run_page(PANEL_URL, "return {cookie: document.cookie, stored: localStorage.getItem('panel')};")
        self.assertEqual(second.result(), {"cookie": "session=abc123", "stored": "kept"})
        self.assertTrue(os.path.isdir(os.path.join(self.env["XDG_DATA_HOME"], "io.quelt.desktop.plotmark")))


class CallChannelTest(ShellTestCase):
    def test_results_errors_and_unknown_commands_settle(self):
        self.add_pages(PANEL_PAGE)
        run = self.run_page(PANEL_URL, """
            const out = {};
            out.ok = await __QUELT__.invoke('bench_noop', {value: 'x'});
            for (const [k, cmd, args] of [['missing', 'no_such_command', {}], ['badarg', 'bench_noop', {value: 5}]]) {
              try { await __QUELT__.invoke(cmd, args); out[k] = 'fulfilled'; } catch (e) { out[k] = e; }
            }
            return out;""")
        self.assertEqual(run.result(), {
            "ok": None,
            "missing": "Command no_such_command not allowed by ACL",
            "badarg": "invalid args `value` for command `bench_noop`: invalid type: integer `5`, expected a string"})

    def test_answers_arrive_whole_whichever_way_the_host_sends_them(self):
        # The host sends an answer under 64 KiB of NUL-free UTF-8 as the message of an error
        # reply and any other as a string value (host/gtk/app.cpp): the page must get each one
        # back exactly, alone or in a batch, and tell none of them from a failure.
        self.add_pages(PANEL_PAGE)
        run = self.run_page(PANEL_URL, r"""
            const echo = (v) => __QUELT__.invoke('bench_echo', {v}).then((r) => r.v === v ? 'same' : 'differs', (e) => 'error: ' + e);
            const cases = {
              wide: 'é€😀\u2028\u2029', controls: '\u0001\u0000\u001f\n"\\', mark: '\u0001x', empty: '',
              // Message-route calls (under 65536 UTF-16 units) with answers on both sides of the
              // limit, which counts UTF-8 bytes.
              short: 'y'.repeat(65000), wideShort: 'é'.repeat(30000), wideLong: 'é'.repeat(40000),
            };
            const out = {};
            for (const [k, v] of Object.entries(cases)) out[k] = await echo(v);
            // One task's calls share one answer: under the limit, and over it.
            out.batchShort = await Promise.all([1, 2, 3].map((i) => echo('b' + i)));
            out.batchLong = await Promise.all([1, 2, 3, 4].map((i) => echo(String(i).repeat(20000))));
            // Refusals that carry the name: a raw \x01 (at the start of the name, not of the
            // answer) and a raw NUL, which sends the answer as a value.
            for (const name of ['\u0001', '\u0001x', 'a\u0000b']) {
              try { await __QUELT__.invoke(name, {}); out[JSON.stringify(name)] = 'fulfilled'; }
              catch (e) { out[JSON.stringify(name)] = e === 'Command ' + name + ' not allowed by ACL' ? 'whole' : e; }
            }
            return out;""")
        same = "same"
        self.assertEqual(run.result(), {
            "wide": same, "controls": same, "mark": same, "empty": same,
            "short": same, "wideShort": same, "wideLong": same,
            "batchShort": [same] * 3, "batchLong": [same] * 4,
            '"\\u0001"': "whole", '"\\u0001x"': "whole", '"a\\u0000b"': "whole"}, run.lines)

    def test_frames_cannot_reach_the_channel(self):
        # A cross-origin and a same-origin frame each look for the page API and the engine's
        # message handler, and ask for the channel's port in their document.
        probe = """<!doctype html><script>
          let answered = false;
          document.addEventListener('__quelt_port', () => { answered = true; });
          document.dispatchEvent(new Event('__quelt_hello'));
          setTimeout(() => report({frame: location.host, api: typeof window.__QUELT__,
              handler: typeof (window.webkit && window.webkit.messageHandlers &&
                               window.webkit.messageHandlers.quelt),
              answered}), 500);
        </script>"""
        self.add_pages({
            "app.quelt.io/app/plotmark": """<!doctype html><body>
              <iframe src="https://evil.example/probe.html"></iframe>
              <iframe src="/probe.html"></iframe></body>""",
            "evil.example/probe.html": probe,
            "app.quelt.io/probe.html": probe,
        })
        run = self.run_page(PANEL_URL, "await new Promise(r => setTimeout(r, 1500)); return 'done';")
        frames = sorted((l for l in run.lines if isinstance(l, dict) and "frame" in l), key=lambda l: l["frame"])
        self.assertEqual(frames, [
            {"frame": "app.quelt.io", "api": "undefined", "handler": "undefined", "answered": False},
            {"frame": "evil.example", "api": "undefined", "handler": "undefined", "answered": False},
        ])


    def test_calls_and_events_keep_settling_after_document_open(self):
        # document.open() takes every listener off the document and the window; the page API
        # must keep working in the same document, on both routes and for events.
        self.add_pages(PANEL_PAGE)
        run = self.run_page(PANEL_URL, """
            const settle = (p) => Promise.race([p.then((v) => v, (e) => 'error: ' + e),
                                                new Promise((r) => setTimeout(() => r('never settled'), 3000))]);
            document.open();
            document.write('<!doctype html><body>written</body>');
            document.close();
            const out = {body: document.body.textContent};
            out.small = await settle(__QUELT__.invoke('bench_echo', {n: 1}));
            out.big = await settle(__QUELT__.invoke('bench_echo', {data: 'x'.repeat(100000), n: 2}).then((r) => r.n));
            out.refused = await settle(__QUELT__.invoke('no_such_command', {}));
            let payload = null;
            await settle(__QUELT__.listen('after-open', (e) => { payload = e.payload; }));
            await settle(__QUELT__.emit('after-open', {k: 1}));
            await new Promise((r) => setTimeout(r, 200));
            out.event = payload;
            return out;""")
        self.assertEqual(run.result(), {
            "body": "written", "small": {"n": 1}, "big": 2,
            "refused": "error: Command no_such_command not allowed by ACL", "event": {"k": 1}}, run.lines)

if __name__ == "__main__":
    unittest.main()
