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

from e2e import BUILD, PANEL_URL, ShellTestCase
from test_builtins import LiveHost

PAGE = "<!doctype html><title>panel</title><body>panel</body>"
CERT = os.path.join(BUILD, "tests", "e2e", "test-cert.pem")
KEY = os.path.join(BUILD, "tests", "e2e", "test-key.pem")

# Runs in every document: where it is, whether the page API answers, and the error page's text.
SCRIPT = """
const text = (id) => document.getElementById(id) ? document.getElementById(id).textContent : null;
const out = {load: location.href};
try { out.tts = typeof await __QUELT__.invoke('tts_available', {}); } catch (e) { out.tts = 'error: ' + e; }
if (location.protocol === 'quelt:') {
  out.title = text('title');
  out.host = text('host');
  out.detail = text('detail');
  out.button = document.getElementById('retry').hidden ? null : text('retry');
  out.elements = document.querySelectorAll('*').length;
}
report(out);
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TlsServer:
    """A small HTTPS server on loopback with the given certificate, serving PAGE."""

    def __init__(self, port, cert, key, answer=True):
        self.answer = answer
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
                tls.recv(65536)
                if not self.answer:  # holds the connection open and never answers
                    threading.Event().wait()
                body = PAGE.encode()
                tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                            b"Connection: close\r\n\r\n" % len(body) + body)
        except (OSError, ssl.SSLError):
            pass

    def close(self):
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
        self.assertTrue(host.next("load", timeout=10).startswith("quelt://localhost/__quelt/error.html#"))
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
        self.assertTrue(shown.startswith("quelt://localhost/__quelt/error.html#"), shown)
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
        # The silent server's load fails once the first response is 3 s late, not 30 s.
        self.host_limits["first-response-limit"] = 3
        silent_port = free_port()
        silent = TlsServer(silent_port, CERT, KEY, answer=False)  # takes the request, never answers
        self.addCleanup(silent.close)
        other = tempfile.mkdtemp(dir=self.tmp)
        cert, key = os.path.join(other, "cert.pem"), os.path.join(other, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        untrusted_port = free_port()
        untrusted = TlsServer(untrusted_port, cert, key)
        self.addCleanup(untrusted.close)
        cases = [
            ("https://no-such-host.invalid/app/plotmark", ["no-such-host.invalid"], "Server not found"),
            ("https://localhost:%d/app/plotmark" % untrusted_port, ["localhost"], "Connection not secure"),
            ("https://127.0.0.1:%d/app/plotmark" % silent_port, ["127.0.0.1"],
             "The server is not answering"),
        ]
        for url, direct, title in cases:
            with self.subTest(url=url):
                host = self.live(url, direct=direct)
                shown = host.next("load", timeout=20)
                self.assertTrue(shown.startswith("quelt://localhost/__quelt/error.html#"), shown)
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

if __name__ == "__main__":
    unittest.main()
