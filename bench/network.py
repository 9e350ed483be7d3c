"""The delayed-network start-up rows of bench.py: a page like a real app's, served over TLS by
nginx (HTTP/2 and HTTP/1.1 on two ports), reached through bench/delay_proxy.py, which holds
every chunk half a round trip and a new connection's first bytes a whole one longer.

The page is HTML, 3 scripts, 2 style sheets and 10 images, 572 KiB in all. The HTML, two of
the scripts and both style sheets are "no-cache" with validators and the rest immutable, so
a warm start (the same profile again) asks 5 conditional requests and takes the rest from
its cache. When the page has loaded, it sends its navigation timing to /__timing, which
nginx writes to its log; that ends a run, for every program alike.
"""
import json
import os
import random
import shutil
import socket
import struct
import subprocess
import time
import urllib.parse
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# What the page reports, each relative to performance.timeOrigin (the navigation's start).
TIMING_SCRIPT = """<script>
addEventListener('load', () => setTimeout(() => {
  const n = performance.getEntriesByType('navigation')[0] || {};
  const r = performance.getEntriesByType('resource');
  const t = {origin: performance.timeOrigin, fetch: n.fetchStart, connect: n.connectStart,
             secure: n.secureConnectionStart, connected: n.connectEnd, request: n.requestStart,
             response: n.responseStart, html: n.responseEnd, dom: n.domContentLoadedEventEnd,
             load: n.loadEventStart, resources: r.length,
             last: Math.max(0, ...r.map((e) => e.responseEnd))};
  new Image().src = '/__timing?t=' + encodeURIComponent(JSON.stringify(t));
}, 0));
</script>"""

# name -> (bytes, cached for good)
SCRIPTS = (("vendor", 220 << 10, True), ("app", 90 << 10, False), ("runtime", 10 << 10, False))
STYLES = (("app", 40 << 10), ("theme", 12 << 10))
IMAGES = 10
HTML_BYTES = 24 << 10
IMAGE_BYTES = 176 << 10


def png(width, height, rnd):
    """An RGB PNG of noise, which does not compress."""
    raw = b"".join(b"\0" + rnd.randbytes(width * 3) for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


def script_text(name, size, rnd):
    out, i = [], 0
    while sum(len(s) for s in out) < size - 200:
        out.append("function %s_%d(a,b){const k=%d;return (a*k+b)%%%d+'%s';}\n" %
                   (name, i, rnd.randrange(1 << 20), rnd.randrange(1, 997), rnd.randbytes(12).hex()))
        i += 1
    out.append("window.__%s=[%s_0(1,2),%s_%d(3,4)].length;\n" % (name, name, name, i - 1))
    return "".join(out)[:size]


def style_text(name, size, rnd):
    out, i = [], 0
    while sum(len(s) for s in out) < size:
        out.append(".%s-%d{color:#%06x;margin:%dpx %dpx;padding:%dpx}\n" %
                   (name, i, rnd.randrange(1 << 24), rnd.randrange(20), rnd.randrange(20), rnd.randrange(9)))
        i += 1
    return "".join(out)[:size]


def make_site(root):
    """Writes the page's files under root; returns their total size in bytes."""
    rnd = random.Random(27)
    os.makedirs(os.path.join(root, "static", "vendor"))
    os.makedirs(os.path.join(root, "img"))
    files = {}
    head, body = [], []
    for name, _ in STYLES:
        head.append('<link rel="stylesheet" href="/static/%s.css">' % name)
        files["static/%s.css" % name] = style_text(name, dict(STYLES)[name], rnd).encode()
    for name, size, immutable in SCRIPTS:
        path = "static/vendor/%s.js" % name if immutable else "static/%s.js" % name
        head.append('<script defer src="/%s"></script>' % path)
        files[path] = script_text(name, size, rnd).encode()
    side = 76  # 76 x 76 RGB of noise: 17.6 KiB each
    for i in range(IMAGES):
        files["img/%d.png" % i] = png(side, side, rnd)
        body.append('<img src="/img/%d.png" width="%d" height="%d" alt="">' % (i, side, side))
    page = ('<!doctype html><html><head><meta charset="utf-8"><title>plotmark</title>' + "".join(head) +
            TIMING_SCRIPT + "</head><body>" + "".join(body))
    filler = []
    while len(page) + sum(len(s) for s in filler) < HTML_BYTES - 20:
        k = len(filler)
        filler.append('<div class="app-%d"><span>row %d</span></div>\n' % (k % 500, k))
    page += "".join(filler)
    page = page[:HTML_BYTES - 15] + "</body></html>"
    files["index.html"] = page.encode()
    for rel, data in files.items():
        with open(os.path.join(root, rel), "wb") as f:
            f.write(data)
    return sum(len(d) for d in files.values())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


NGINX_CONF = """
worker_processes 1;
pid %(dir)s/nginx.pid;
%(user)s
events { worker_connections 512; }
http {
  types { text/html html; text/css css; text/javascript js; image/png png; }
  log_format timing '$msec $connection $status $server_protocol $request_method $uri $arg_t';
  access_log %(dir)s/access.log timing;
  client_body_temp_path %(dir)s/tmp/body;
  proxy_temp_path %(dir)s/tmp/proxy;
  fastcgi_temp_path %(dir)s/tmp/fastcgi;
  uwsgi_temp_path %(dir)s/tmp/uwsgi;
  scgi_temp_path %(dir)s/tmp/scgi;
  keepalive_timeout 60s;
  server {
    listen 127.0.0.1:%(h2)d ssl http2;
    listen 127.0.0.1:%(h1)d ssl;
    server_name _;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    ssl_protocols TLSv1.2 TLSv1.3;
    root %(site)s;
    location = /app/plotmark { add_header Cache-Control "no-cache"; try_files /index.html =404; }
    location /static/ { add_header Cache-Control "no-cache"; }
    location /static/vendor/ { add_header Cache-Control "max-age=31536000, immutable"; }
    location /img/ { add_header Cache-Control "max-age=31536000, immutable"; }
    location = /__timing { access_log %(dir)s/timing.log timing; return 204; }
    location = /favicon.ico { return 404; }
  }
}
"""


class Network:
    """nginx and one delaying proxy per (protocol, round trip), for the bench's lifetime."""

    def __init__(self, tmp, cert, key):
        self.dir = os.path.join(tmp, "nginx")
        os.makedirs(os.path.join(self.dir, "tmp"))
        self.site = os.path.join(self.dir, "site")
        self.site_bytes = make_site(self.site)
        self.ports = {"h2": free_port(), "h1": free_port()}
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF % {"dir": self.dir, "site": self.site, "cert": cert, "key": key,
                                  "h2": self.ports["h2"], "h1": self.ports["h1"],
                                  "user": "user root;" if os.geteuid() == 0 else ""})
        self.nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.dir, "-e",
                                       os.path.join(self.dir, "error.log"), "-c", conf, "-g", "daemon off;"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not all(self.listening(p) for p in self.ports.values()):
            if self.nginx.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("nginx did not start: %s" % self.nginx.stderr.read().decode()[-2000:])
            time.sleep(0.02)
        self.proxies = {}

    @staticmethod
    def listening(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def proxy(self, proto, rtt):
        """The port of the delaying forwarder in front of nginx's proto port, and its log."""
        if (proto, rtt) not in self.proxies:
            log = os.path.join(self.dir, "proxy-%s-%d.log" % (proto, rtt))
            p = subprocess.Popen(["python3", os.path.join(HERE, "delay_proxy.py"), "--rtt", str(rtt), "--target",
                                  str(self.ports[proto]), "--log", log], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
            line = p.stdout.readline()
            if not line.startswith("READY "):
                raise RuntimeError("the delaying proxy did not start")
            self.proxies[(proto, rtt)] = (p, int(line.split()[1]), log)
        _, port, log = self.proxies[(proto, rtt)]
        return port, log

    def close(self):
        for p, _, _ in self.proxies.values():
            p.stdin.close()
            p.wait(timeout=10)
        self.nginx.terminate()
        self.nginx.wait(timeout=10)

    def log_size(self, name):
        path = os.path.join(self.dir, name)
        return os.path.getsize(path) if os.path.exists(path) else 0

    def lines_since(self, name, offset):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            f.seek(offset)
            return f.read().splitlines()

    def wait_timing(self, offset, timeout):
        """The page's timing report written after offset of timing.log, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.lines_since("timing.log", offset):
                arg = line.split(" ", 6)[-1]
                if arg and arg != "-":
                    return json.loads(urllib.parse.unquote(arg))
            time.sleep(0.01)
        return None

    def requests_since(self, offset):
        """(requests, conditional answers, connections) nginx saw after offset of access.log."""
        lines = [l.split(" ") for l in self.lines_since("access.log", offset)]
        lines = [l for l in lines if len(l) > 6 and l[6] != "/__timing" and l[6] != "/favicon.ico"]
        return len(lines), sum(1 for l in lines if l[2] == "304"), len({l[1] for l in lines})
