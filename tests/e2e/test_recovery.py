"""The way back from a failed page, with real faults: the web process killed, a port with
no server, a host that does not resolve, a server that never answers, a certificate that is
not trusted; and the error page showing outside text as text only."""
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from e2e import BUILD, PANEL_URL, ShellTestCase, wait_for, wait_window
from test_builtins import LiveHost

PAGE = "<!doctype html><title>panel</title><body>panel</body>"
ERROR_PAGE = "quelt-error://shell/"
CERT = os.path.join(BUILD, "tests", "e2e", "test-cert.pem")
KEY = os.path.join(BUILD, "tests", "e2e", "test-key.pem")

# Runs in every document: where it is, whether the page API answers, and the error page's text.
SCRIPT = """
const text = (id) => document.getElementById(id) ? document.getElementById(id).textContent : null;
const out = {load: location.href};
try { out.tts = typeof await __QUELT__.invoke('tts_available', {}); } catch (e) { out.tts = 'error: ' + e; }
if (location.protocol === 'quelt-error:') {
  out.title = text('title');
  out.host = text('host');
  out.detail = text('detail');
  out.button = document.getElementById('retry').hidden ? null : text('retry');
  out.countdown = text('countdown');
  out.dir = document.documentElement.dir;
  out.history = history.length;
}
report(out);
"""


def top_is_page(wid):
    """Whether the strip along the top of window wid's content is the page's white, with no
    bar above the page (the progress bar's few pixels at the very top and the page's own text at its left left out)."""
    shot = subprocess.run(["import", "-window", wid, "png:-"], capture_output=True, timeout=30).stdout
    out = subprocess.run(["convert", "png:-", "-crop", "400x20+100+10", "+repage", "-scale", "1x1!", "-depth", "8",
                          "rgb:-"], input=shot, capture_output=True, timeout=30).stdout
    return len(out) == 3 and min(out) > 240


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TlsServer:
    """A small HTTPS server on loopback with the given certificate, serving PAGE."""

    def __init__(self, port, cert, key, answer=True, slow=None, redirects=None):
        self.answer = answer
        self.slow = slow or {}  # path -> seconds before it answers
        self.redirects = redirects or {}  # path -> where a 302 sends it
        self.paths = []  # the path of each request, in order
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        try:
            with self.ctx.wrap_socket(conn, server_side=True) as tls:
                request = tls.recv(65536).decode("latin-1")
                if not self.answer:  # holds the connection open and never answers
                    threading.Event().wait()
                path = request.split(" ")[1] if request.count(" ") >= 2 else "/"
                self.paths.append(path)
                time.sleep(self.slow.get(path, 0))
                if path in self.redirects:
                    tls.sendall(b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n"
                                b"Connection: close\r\n\r\n" % self.redirects[path].encode())
                    return
                body = PAGE.encode()
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                            b"Connection: close\r\n\r\n" % len(body) + body)
        except (OSError, ssl.SSLError):
            pass

    def close(self):
        # Shut down first: a thread blocked in accept() would otherwise keep taking connections.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class RecoveryTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})

    def live(self, url, script=SCRIPT, direct=()):
        """A test host on url that stays open; the hosts in direct are reached without its page server."""
        host = LiveHost(self, url, script, env=self.env, every_load=True,
                        extra=[a for name in direct for a in ("--direct", name)])
        self.addCleanup(host.close)
        return host

    def stderr_of(self, host):
        host.proc.terminate()
        host.proc.wait(timeout=20)
        return host.proc.stderr.read()

    def web_process(self, pid):
        """The engine's web process below pid: its child, or under the sandbox a descendant
        below two bwrap processes. Matched by the program's own name (the kernel keeps 15
        characters of it), not by its command line, which bwrap's own repeats."""
        out = subprocess.run(["pgrep", "-x", "WebKitWebProces"], capture_output=True, text=True).stdout
        pids = [int(p) for p in out.split() if self.descends_from(int(p), pid)]
        return pids[0] if pids else None

    @staticmethod
    def descends_from(p, ancestor):
        while p > 1:
            try:
                with open("/proc/%d/stat" % p) as f:
                    p = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                return False
            if p == ancestor:
                return True
        return False

    def test_a_killed_web_process_is_reloaded_and_a_crash_loop_shows_the_error_page(self):
        host = self.live(PANEL_URL)
        self.assertEqual(host.next("load"), PANEL_URL)
        self.assertEqual(host.seen[-1]["tts"], "boolean")
        for kill in (1, 2):
            web = self.web_process(host.proc.pid)
            self.assertIsNotNone(web, "no web process")
            os.kill(web, signal.SIGKILL)
            start = time.time()
            self.assertEqual(host.next("load", timeout=10), PANEL_URL)
            self.assertEqual(host.seen[-1]["tts"], "boolean")  # the page API answers again
            self.assertLess(time.time() - start, 5, "reload %d took too long" % kill)
        os.kill(self.web_process(host.proc.pid), signal.SIGKILL)
        self.assertTrue(host.next("load", timeout=10).startswith(ERROR_PAGE))
        self.assertEqual(host.seen[-1]["title"], "The panel stopped working")
        self.assertEqual(host.seen[-1]["button"], "Reload")
        err = self.stderr_of(host)
        ended = re.findall(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z web process ended: %s: crashed$" % re.escape(PANEL_URL),
                           err, re.M)
        self.assertEqual(len(ended), 3, err[-3000:])

    def test_an_update_download_goes_on_after_the_web_process_dies(self):
        # The reloaded page finds the download where the lost one left it: its file and its
        # count stay, the next chunk appends, and a new begin starts over.
        script = """
        if (!sessionStorage.begun) {
          sessionStorage.begun = '1';
          const path = await __QUELT__.invoke('quelt_update_begin', {filename: 'next.deb', total: 6});
          report({path, first: await __QUELT__.invoke('quelt_update_chunk', {data: 'QUJD'})});
        } else {
          const after = await __QUELT__.invoke('quelt_update_chunk', {data: 'REVG'});
          const other = await __QUELT__.invoke('quelt_update_begin', {filename: 'other.deb'});
          let fresh;
          try { fresh = await __QUELT__.invoke('quelt_update_chunk', {data: ''}); } catch (e) { fresh = 'error: ' + e; }
          report({after, other, fresh});
        }
        """
        host = self.live(PANEL_URL, script)
        path = host.next("path")
        self.assertEqual(host.seen[-1]["first"], 3)
        os.kill(self.web_process(host.proc.pid), signal.SIGKILL)
        self.assertEqual(host.next("after", timeout=15), 6)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"ABCDEF")
        self.assertTrue(os.path.exists(host.seen[-1]["other"]))
        self.assertEqual(host.seen[-1]["fresh"], 0, "a new begin resets the count")
        self.assertTrue(os.path.exists(path), "the earlier download's file stays")

    def test_unreachable_panel_shows_the_error_page_and_loads_when_the_server_is_back(self):
        self.host_limits["retry-start"] = 1
        port = free_port()
        url = "https://127.0.0.1:%d/app/plotmark" % port
        host = self.live(url, direct=["127.0.0.1"])
        shown = host.next("load", timeout=20)
        self.assertTrue(shown.startswith(ERROR_PAGE), shown)
        page = host.seen[-1]
        self.assertEqual(page["title"], "Can't connect to the server")
        self.assertEqual(page["host"], "127.0.0.1")
        self.assertEqual(page["button"], "Try again")
        server = TlsServer(port, CERT, KEY)
        self.addCleanup(server.close)
        # The retries come after 1, 2, 4 ... seconds: well within 20 s the panel is back.
        while True:
            loaded = host.next("load", timeout=20)
            if loaded == url:
                break
        err = self.stderr_of(host)
        self.assertRegex(err, r"(?m)^\d{4}-\d\d-\d\dT[\d:.]+Z load failed: %s: " % re.escape(url))

    def test_each_kind_of_failure_has_its_own_error_page(self):
        untrusted_port = free_port()
        untrusted = TlsServer(untrusted_port, *self.untrusted_cert("DNS:localhost"))
        self.addCleanup(untrusted.close)
        cases = [
            ("https://no-such-host.invalid/app/plotmark", ["no-such-host.invalid"], "Server not found"),
            ("https://localhost:%d/app/plotmark" % untrusted_port, ["localhost"], "Connection not secure"),
        ]
        for url, direct, title in cases:
            with self.subTest(url=url):
                host = self.live(url, direct=direct)
                shown = host.next("load", timeout=20)
                self.assertTrue(shown.startswith(ERROR_PAGE), shown)
                self.assertEqual(host.seen[-1]["title"], title, host.seen[-1])
                self.assertEqual(host.seen[-1]["button"], "Try again")
                host.close()

    def test_a_page_cannot_show_the_error_page_with_text_of_its_own(self):
        hostile = "<img src=x onerror=\"report({xss: 1})\"></title><script>report({xss: 2})</script>'\""
        data = {"kind": "other", "title": hostile, "explanation": hostile, "host": hostile, "url": hostile,
                "detail": hostile, "retryIn": 0, "retry": "javascript:report({xss: 3})"}
        target = "quelt://localhost/__quelt/error.html#" + urllib.parse.quote(json.dumps(data), safe="")
        go = "if (location.protocol !== 'quelt:') location.href = %s; else {%s}" % (json.dumps(target), SCRIPT)
        run = self.run_page(PANEL_URL, go + "\nawait new Promise((r) => setTimeout(r, 1500)); return location.href;",
                            timeout=20, every_load=True)
        self.assertEqual(run.result(), PANEL_URL, run.lines)
        self.assertFalse([line for line in run.lines if isinstance(line, dict) and ("title" in line or "xss" in line)],
                         run.lines)
        self.assertIn("refused navigation to quelt://localhost/__quelt/error.html", run.stderr)

    def untrusted_cert(self, name="IP:127.0.0.1"):
        """A certificate and key for name that no one trusts."""
        other = tempfile.mkdtemp(dir=self.tmp)
        cert, key = os.path.join(other, "cert.pem"), os.path.join(other, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=" + name.split(":", 1)[1], "-addext",
                        "subjectAltName=" + name, "-keyout", key, "-out", cert], check=True, capture_output=True)
        return cert, key

    def test_the_error_page_follows_each_failure_with_its_countdown_and_leaves_no_history(self):
        # Connection refused first, then a server whose certificate is not trusted, then the
        # real one: the one error page says what the latest failure was, counts down to each
        # retry, and gives its place in the history to the panel.
        self.host_limits["retry-start"] = 1
        port = free_port()
        url = "https://127.0.0.1:%d/app/plotmark" % port
        script = SCRIPT.replace("report(out);", """
out.history = history.length;
if (location.protocol === 'quelt-error:') {
  let last = '';
  setInterval(() => {
    const now = text('title') + '|' + text('countdown');
    if (text('title') !== last.split('|')[0] || (now !== last && /[0-9]/.test(text('countdown')) && !/[0-9]/.test(last))) {
      last = now;
      report({shown: text('title'), countdown: text('countdown'), at: location.href, history: history.length});
    }
  }, 100);
}
report(out);""")
        host = self.live(url, script, direct=["127.0.0.1"])
        first = host.next("shown", timeout=20)
        self.assertEqual(first, "Can't connect to the server")
        error_url = host.seen[-1]["at"]
        self.assertRegex(host.seen[-1]["countdown"], r"^Trying again in \d+ seconds?\.$")
        untrusted = TlsServer(port, *self.untrusted_cert())
        while host.next("shown", timeout=20) != "Connection not secure":
            pass
        page = host.seen[-1]
        self.assertRegex(page["countdown"], r"^Trying again in \d+ seconds?\.$", "no countdown on a later failure")
        self.assertEqual(page["at"], error_url, "the error page is updated where it is")
        self.assertEqual(page["history"], 1)
        untrusted.close()
        server = TlsServer(port, CERT, KEY)
        self.addCleanup(server.close)
        while host.next("load", timeout=30) != url:
            pass
        self.assertEqual(host.seen[-1]["history"], 1, "the error page stayed in the history")

    def test_back_after_recovery_goes_to_the_page_before_and_the_retry_loads_the_page_that_failed(self):
        port = free_port()
        url = "https://127.0.0.1:%d/app/plotmark" % port
        script = SCRIPT.replace("report(out);", """
out.history = history.length;
report(out);
if (location.pathname === '/app/plotmark' && !sessionStorage.went) {
  sessionStorage.went = '1';
  setTimeout(() => { location.href = '/app/plotmark/next'; }, 1500);
} else if (location.pathname === '/app/plotmark/next' && !sessionStorage.back) {
  sessionStorage.back = '1';
  setTimeout(() => history.back(), 300);
}""")
        server = TlsServer(port, CERT, KEY)
        host = self.live(url, script, direct=["127.0.0.1"])
        self.assertEqual(host.next("load", timeout=20), url)
        server.close()  # before the page goes on to /next
        shown = host.next("load", timeout=20)
        self.assertTrue(shown.startswith(ERROR_PAGE), shown)
        self.assertEqual(host.seen[-1]["host"], "127.0.0.1")
        server = TlsServer(port, CERT, KEY)
        self.addCleanup(server.close)
        while True:
            loaded = host.next("load", timeout=30)
            if not loaded.startswith(ERROR_PAGE):
                break
        self.assertEqual(loaded, url + "/next", "the retry loads the panel's page that failed")
        self.assertEqual(host.seen[-1]["history"], 2, "the error page left an entry in the history")
        self.assertEqual(host.next("load", timeout=20), url, "Back goes to the page before the failure")

    def test_an_old_error_page_in_the_history_gives_its_place_to_the_page_it_stood_for(self):
        # Back from the error page to the page before, the server back up, then Forward: the
        # page that failed loads where the error page was, and no error page is shown again.
        self.host_limits["retry-start"] = 30  # no automatic retry in the way
        port = free_port()
        url = "https://127.0.0.1:%d/app/plotmark" % port
        script = SCRIPT.replace("report(out);", """
out.history = history.length;
report(out);
if (location.protocol === 'quelt-error:') {
  setTimeout(() => history.back(), 300);
} else if (location.pathname === '/app/plotmark' && !sessionStorage.went) {
  sessionStorage.went = '1';
  setTimeout(() => { location.href = '/app/plotmark/next'; }, 1500);
} else if (location.pathname === '/app/plotmark' && !sessionStorage.forward) {
  sessionStorage.forward = '1';
  setTimeout(() => history.forward(), 300);
}""")
        server = TlsServer(port, CERT, KEY)
        host = self.live(url, script, direct=["127.0.0.1"])
        self.assertEqual(host.next("load", timeout=20), url)
        server.close()
        shown = host.next("load", timeout=20)
        self.assertTrue(shown.startswith(ERROR_PAGE), shown)
        server = TlsServer(port, CERT, KEY)
        self.addCleanup(server.close)
        self.assertEqual(host.next("load", timeout=20), url, "Back from the error page")
        self.assertEqual(host.next("load", timeout=20), url + "/next", "Forward to the old error page")
        self.assertEqual(host.seen[-1]["history"], 2)

    def slow_second_page(self, limit, seconds):
        # The first-response limit shortened to limit seconds, and a panel that moves on to a
        # page its server answers only after seconds: the host, the server, the first URL and
        # the window, once the first page has loaded.
        self.host_limits["first-response-limit"] = limit
        port = free_port()
        url = "https://127.0.0.1:%d/app/plotmark" % port
        script = SCRIPT.replace("report(out);", """
report(out);
if (location.pathname === '/app/plotmark') setTimeout(() => { location.href = '/app/plotmark/slow'; }, 500);""")
        server = TlsServer(port, CERT, KEY, slow={"/app/plotmark/slow": seconds})
        self.addCleanup(server.close)
        host = self.live(url, script, direct=["127.0.0.1"])
        self.assertEqual(host.next("load", timeout=20), url)
        return host, server, url, wait_window(host.proc.pid)

    def test_a_slow_first_response_is_waited_for_and_the_user_told_it_is_still_loading(self):
        # The first-response limit shortened to 4 s, and a server that answers a page after 9:
        # the load is never cut. Past the limit a notice above the page says it is still
        # loading; it goes when the page comes.
        host, server, url, wid = self.slow_second_page(4, 9)
        self.assertTrue(wait_for(lambda: top_is_page(wid), timeout=3), "something above the page before the limit")
        self.assertTrue(wait_for(lambda: not top_is_page(wid), timeout=7), "no notice above the page after the limit")
        self.assertEqual(host.next("load", timeout=20), url + "/slow", "the slow page was not waited for")
        self.assertTrue(wait_for(lambda: top_is_page(wid), timeout=5), "the notice stays after the page came")
        err = self.stderr_of(host)
        self.assertRegex(err, r"(?m)Z still loading: %s: no response within 4 seconds$" % re.escape(url + "/slow"))
        self.assertNotIn("load failed", err)

    def test_the_still_loading_notice_tries_again_or_keeps_waiting(self):
        # Its buttons by their keys (Alt+T, Alt+K): Try Again asks the server for the slow page
        # itself once more; Keep Waiting takes the notice away and leaves the load alone.
        host, server, url, wid = self.slow_second_page(2, 12)
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=False)
        self.assertTrue(wait_for(lambda: not top_is_page(wid), timeout=8), "no notice")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+t"], check=True)
        self.assertTrue(wait_for(lambda: server.paths.count("/app/plotmark/slow") == 2, timeout=5), server.paths)
        # The new attempt is slow too: the notice comes again after the limit.
        self.assertTrue(wait_for(lambda: not top_is_page(wid), timeout=8), "no notice for the new attempt")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+k"], check=True)
        self.assertTrue(wait_for(lambda: top_is_page(wid), timeout=5), "the notice stays after Keep Waiting")
        self.assertEqual(host.next("load", timeout=20), url + "/slow")
        self.assertEqual(server.paths.count("/app/plotmark/slow"), 2, server.paths)

    def test_a_reload_after_a_crash_tells_the_user_in_one_line_and_the_page_nothing(self):
        # The line comes and goes with the commit of a page, and the page's height follows once
        # the toolkit has laid the window out again: each page waits up to 5 s for the height it
        # expects before it reports the height it has.
        script = SCRIPT.replace("report(out);", """
out.reloads = Number(sessionStorage.loads = Number(sessionStorage.loads || 0) + 1);
const first = Number(sessionStorage.first = sessionStorage.first || innerHeight);
const settled = (ok) => new Promise((done) => {
  const t0 = Date.now();
  const check = () => (ok() || Date.now() - t0 > 5000) ? done() : setTimeout(check, 50);
  check();
});
if (out.reloads === 2) await settled(() => innerHeight < first);
if (out.reloads === 3) await settled(() => innerHeight === first);
out.height = innerHeight;
report(out);
if (out.reloads === 2) setTimeout(() => { location.href = location.pathname + '?after'; }, 300);""")
        host = self.live(PANEL_URL, script)
        self.assertEqual(host.next("load"), PANEL_URL)
        before = host.seen[-1]["height"]
        os.kill(self.web_process(host.proc.pid), signal.SIGKILL)
        self.assertEqual(host.next("load", timeout=15), PANEL_URL)
        self.assertLess(host.seen[-1]["height"], before, "no line about the reload above the page")
        self.assertEqual(host.next("load", timeout=15), PANEL_URL.split("?")[0] + "?after")
        self.assertEqual(host.seen[-1]["height"], before, "the line stays on the next page")

    def test_a_page_never_reaches_the_error_page_or_the_application_pages(self):
        # Only the shell shows the error page, with what it holds: a page that navigates, is
        # redirected or opens a window to it (or to the application's own pages, the old
        # error page among them) stays where it was.
        port = free_port()
        url = "https://127.0.0.1:%d/app/plotmark" % port
        hostile = {"kind": "other", "title": "Sign in again", "retry": "https://evil.example/signin", "retryIn": 0}
        old_error = "quelt://localhost/__quelt/error.html#" + urllib.parse.quote(json.dumps(hostile), safe="")
        targets = [ERROR_PAGE + "0" * 32, old_error, "quelt://localhost/index.html", "/to-error", "/to-own"]
        server = TlsServer(port, CERT, KEY, redirects={"/to-error": ERROR_PAGE + "0" * 32,
                                                         "/to-own": "quelt://localhost/index.html"})
        self.addCleanup(server.close)
        script = SCRIPT.replace("report(out);", """
report(out);
if (location.protocol === 'https:' && !sessionStorage.tried) {
  sessionStorage.tried = '1';
  const opened = [];
  for (const target of %s) {
    location.href = target;
    await new Promise((r) => setTimeout(r, 1000));
    const w = open(target);
    opened.push(w === null ? null : 'window');
    await new Promise((r) => setTimeout(r, 300));
  }
  report({done: location.href, opened});
}""" % json.dumps(targets))
        host = self.live(url, script, direct=["127.0.0.1"])
        self.assertEqual(host.next("load", timeout=20), url)
        self.assertEqual(host.next("done", timeout=30), url)
        self.assertEqual([line["load"] for line in host.seen if "load" in line], [url])
        self.assertEqual(host.seen[-1]["opened"], [None] * len(targets))

    def test_the_error_page_reaches_no_native_command(self):
        # Neither the panel's commands nor the host's own, which the application's pages get.
        script = SCRIPT.replace("report(out);", """
if (location.protocol === 'quelt-error:') {
  const refused = async (call) => { try { await call(); return false; } catch (e) { return true; } };
  out.refused = [await refused(() => __QUELT__.invoke('quelt_update_begin', {filename: 'x.deb'})),
                 await refused(() => __QUELT__.window.title()),
                 await refused(() => __QUELT__.window.list())];
}
report(out);""")
        port = free_port()
        host = self.live("https://127.0.0.1:%d/app/plotmark" % port, script, direct=["127.0.0.1"])
        shown = host.next("load", timeout=20)
        self.assertTrue(shown.startswith(ERROR_PAGE), shown)
        self.assertTrue(host.seen[-1]["tts"].startswith("error"), host.seen[-1])
        self.assertEqual(host.seen[-1]["refused"], [True, True, True])


if __name__ == "__main__":
    unittest.main()
