#!/usr/bin/env python3
"""Local page server for the end-to-end tests.

It listens on a loopback port and acts as the web view's proxy: an https:// request arrives
as CONNECT host:port, is answered over TLS with the test certificate, and is served from the
page directory; a plain http:// request arrives in absolute form and is served the same way.
A page for host H and path P is DIR/H/P when that file exists, else DIR/P. A file F may
have F.headers beside it: its lines are extra response headers, except "X-Test-Truncate: N",
which sends only the first N bytes of the body and then drops the connection, "X-Test-Status:
CODE TEXT", which answers with that status line (a redirect, with a Location line), and
"X-Test-Delay: SECONDS", which holds the answer that long. Nothing ever
leaves this machine: no request is forwarded anywhere.

The first line on standard output is "READY <port>".
"""
import argparse
import mimetypes
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

mimetypes.add_type("text/javascript", ".js")
mimetypes.add_type("text/javascript", ".mjs")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None, b""
        data += chunk
        if len(data) > 1 << 20:
            return None, b""
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def parse_headers(lines):
    headers = {}
    for line in lines:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return headers


class Server:
    def __init__(self, root, log):
        self.root = os.path.realpath(root)
        self.log = log
        self.lock = threading.Lock()

    def record(self, text):
        if self.log:
            with self.lock, open(self.log, "a") as f:
                f.write(text + "\n")

    def find(self, host, path):
        path = urllib.parse.unquote(path.split("?", 1)[0].split("#", 1)[0])
        if path.endswith("/"):
            path += "index.html"
        for base in (os.path.join(self.root, host), self.root):
            full = os.path.realpath(os.path.join(base, path.lstrip("/")))
            if full.startswith(self.root + os.sep) and os.path.isfile(full):
                return full
        return None

    def respond(self, conn, host, method, target, headers, rest):
        length = int(headers.get("content-length", "0") or 0)
        body = rest
        while len(body) < length:
            chunk = conn.recv(min(1 << 20, length - len(body)))
            if not chunk:
                break
            body += chunk
        self.record(f"{method} {host} {target}")
        path = target
        if path.startswith("http://") or path.startswith("https://"):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        full = self.find(host, path)
        if full is None:
            payload = b"not found"
            status = "404 Not Found"
            ctype = "text/plain"
        else:
            with open(full, "rb") as f:
                payload = f.read()
            status = "200 OK"
            # A page path without an extension (like /app/plotmark) is a page.
            ctype = mimetypes.guess_type(full)[0] or ("text/html" if "." not in os.path.basename(full) else "application/octet-stream")
        extra = ""
        truncate = None
        rate = None
        if full is not None and os.path.isfile(full + ".headers"):
            with open(full + ".headers") as f:
                for line in f.read().splitlines():
                    if line.lower().startswith("x-test-truncate:"):
                        truncate = int(line.split(":", 1)[1])
                    elif line.lower().startswith("x-test-status:"):
                        status = line.split(":", 1)[1].strip()
                    elif line.lower().startswith("x-test-delay:"):
                        time.sleep(float(line.split(":", 1)[1]))
                    elif line.lower().startswith("x-test-rate:"):
                        rate = int(line.split(":", 1)[1])
                    elif line.strip():
                        extra += line.strip() + "\r\n"
        head = (f"HTTP/1.1 {status}\r\nContent-Type: {ctype}\r\nContent-Length: {len(payload)}\r\n"
                f"Cache-Control: no-store\r\n{extra}Connection: keep-alive\r\n\r\n")
        if truncate is not None:
            conn.sendall(head.encode("latin-1") + payload[:truncate])
            raise OSError("truncated on purpose")
        if rate is not None and method != "HEAD":
            # The body at about `rate` bytes a second, a tenth of that at a time.
            conn.sendall(head.encode("latin-1"))
            step = max(1, rate // 10)
            for at in range(0, len(payload), step):
                conn.sendall(payload[at:at + step])
                time.sleep(0.1)
            return
        conn.sendall(head.encode("latin-1") + (payload if method != "HEAD" else b""))

    def serve_http(self, conn, host, first_head=None, first_rest=b""):
        head, rest = (first_head, first_rest) if first_head else read_head(conn)
        while head:
            lines = head.split("\r\n")
            parts = lines[0].split(" ")
            if len(parts) < 3:
                return
            method, target = parts[0], parts[1]
            headers = parse_headers(lines[1:])
            h = host or headers.get("host", "").split(":")[0]
            if target.startswith("http://"):
                h = urllib.parse.urlsplit(target).hostname or h
            self.respond(conn, h, method, target, headers, rest)
            head, rest = read_head(conn)

    def handle(self, conn, tls):
        try:
            head, rest = read_head(conn)
            if not head:
                return
            lines = head.split("\r\n")
            parts = lines[0].split(" ")
            if parts[0] == "CONNECT":
                host = parts[1].rsplit(":", 1)[0].strip("[]")
                conn.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
                wrapped = tls.wrap_socket(conn, server_side=True)
                self.serve_http(wrapped, host)
                wrapped.close()
            else:
                self.serve_http(conn, None, head, rest)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--log")
    args = ap.parse_args()
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    server = Server(args.root, args.log)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", args.port))
    sock.listen(64)
    print(f"READY {sock.getsockname()[1]}", flush=True)
    # The server ends with its parent: standard input closes when the parent goes away.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=server.handle, args=(conn, tls), daemon=True).start()


if __name__ == "__main__":
    main()
