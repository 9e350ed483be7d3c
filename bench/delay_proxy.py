#!/usr/bin/env python3
"""A forwarder that makes loopback look like a distant server, for the delayed-network rows of
bench.py.

Usage: delay_proxy.py --rtt MS --target PORT [--log FILE]

It accepts TCP connections and relays each one to 127.0.0.1:PORT (the bench's web server).
Every chunk it relays, either way, is held for half the round trip before it is passed on,
in order, so each exchange costs one round trip; what the client sends on a new connection
is held one whole round trip longer, the TCP handshake's. Bandwidth is not limited. It
prints "READY <port>" once it listens and ends when its standard input closes. With --log,
each connection appends "open <monotonic ns> <id>" when it is accepted.

It is a plain forwarder, not an HTTP or SOCKS proxy, because the engine's HTTP library
speaks only HTTP/1.1 through a proxy: the programs reach it under the panel's own host name
(bench/net_redirect.cpp, or Chromium's host resolver rules), as they would the real server.
"""
import argparse
import asyncio
import os
import sys
import time


class Relay:
    def __init__(self, delay, target, log):
        self.delay = delay
        self.target = target
        self.log = log
        self.count = 0

    async def pipe(self, reader, writer, not_before):
        """Passes every chunk from reader to writer half a round trip after it arrived (and
        not before not_before, on the loop's clock)."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def send():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    break
                writer.write(data)
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()

        sender = asyncio.create_task(send())
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    break
                queue.put_nowait((max(loop.time(), not_before) + self.delay, data))
        except (ConnectionError, OSError):
            pass
        queue.put_nowait((max(loop.time(), not_before) + self.delay, None))
        try:
            await sender
        except (ConnectionError, OSError):
            pass

    async def serve(self, reader, writer):
        self.count += 1
        if self.log is not None:
            self.log.write("open %d %d\n" % (time.monotonic_ns(), self.count))
            self.log.flush()
        handshake_done = asyncio.get_running_loop().time() + 2 * self.delay
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target)
        except OSError:
            writer.close()
            return
        try:
            await asyncio.gather(self.pipe(reader, up_writer, handshake_done), self.pipe(up_reader, writer, 0))
        finally:
            for w in (writer, up_writer):
                try:
                    w.close()
                except OSError:
                    pass


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rtt", type=float, required=True, help="round trip in milliseconds")
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--log")
    opts = ap.parse_args()
    log = open(opts.log, "a", buffering=1) if opts.log else None
    relay = Relay(opts.rtt / 2e3, opts.target, log)
    server = await asyncio.start_server(relay.serve, "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: done.set() if not os.read(sys.stdin.fileno(), 4096) else None)
    await done.wait()
    server.close()
    os._exit(0)  # open tunnels are not waited for


if __name__ == "__main__":
    asyncio.run(main())
