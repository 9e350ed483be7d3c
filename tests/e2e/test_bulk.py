"""The bulk route of the call channel: large calls travel over the host's private scheme. It
answers only the host's own script world of the committed document; whatever a page or a
frame sends there is refused without its body being read, and the shell carries on."""
import base64
import json
import os
import unittest

from e2e import PANEL_URL, ShellTestCase

PAGE = "<!doctype html><body>page</body>"

# Every way a page could reach the scheme by itself; each reports what it got.
PROBE_SCHEME = """
  const url = 'quelt-ipc://localhost/call';
  const big = 'x'.repeat(200000);
  const tries = {
    string: {method: 'POST', body: '"bench_noop"\\n{}'},
    blob: {method: 'POST', body: new Blob(['"bench_noop"\\n{}'])},
    bigBlob: {method: 'POST', body: new Blob([big, big])},
    forged: {method: 'POST', body: '"bench_noop"\\n{}', headers: {'X-Quelt-Token': 'a'.repeat(64), 'X-Quelt-Url': location.href}},
    forgedBlob: {method: 'POST', body: new Blob(['x']), headers: {'X-Quelt-Token': '', 'X-Quelt-Url': location.href}},
    form: {method: 'POST', body: (() => { const f = new FormData(); f.append('a', new Blob(['x'])); return f; })()},
    get: {method: 'GET'},
  };
  const out = {};
  for (const [name, init] of Object.entries(tries)) {
    try {
      const r = await fetch(url, init);
      out[name] = r.status + ' ' + await r.text();
    } catch (e) {
      out[name] = 'network error';
    }
  }
  return out;"""

REFUSED = {"string": "403 forbidden", "blob": "403 forbidden", "bigBlob": "403 forbidden", "forged": "403 forbidden",
           "forgedBlob": "403 forbidden", "form": "403 forbidden", "get": "403 forbidden"}


class SchemeTest(ShellTestCase):
    def test_page_and_frames_are_refused_and_the_shell_survives(self):
        frame = "<!doctype html><script>(async () => { %s })().then((r) => report({frame: location.host, r}));</script>" \
            % PROBE_SCHEME
        self.add_pages({
            "app/plotmark": PAGE,
            "evil.example/frame": frame,
            "app.quelt.io/frame": frame,
        })
        script = """
          for (const src of ['https://evil.example/frame', 'https://app.quelt.io/frame']) {
            const f = document.createElement('iframe');
            f.src = src;
            document.body.appendChild(f);
          }
          const top = await (async () => { %s })();
          // Give the frames time to finish their tries.
          await new Promise((r) => setTimeout(r, 1500));
          const after = await __QUELT__.invoke('bench_noop', {value: 'y'.repeat(300000)});
          return {top, after};""" % PROBE_SCHEME
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"top": REFUSED, "after": None}, run.lines)
        frames = {l["frame"]: l["r"] for l in run.lines if isinstance(l, dict) and "frame" in l}
        self.assertEqual(frames, {"evil.example": REFUSED, "app.quelt.io": REFUSED}, run.lines)


class LargeCallTest(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.record_calls()
        self.add_pages({"app/plotmark": PAGE})

    def test_large_calls_pass_the_permission_check(self):
        script = """
          const big = 'z'.repeat(500000);
          const out = {};
          for (const [name, cmd, args] of [['noop', 'bench_noop', {value: big}], ['missing', 'no_such', {value: big}],
                                           ['badArgs', 'bench_record', {tag: 5, pad: big}],
                                           ['badB64', 'quelt_update_chunk', {data: '*' + big}]]) {
            try { out[name] = await __QUELT__.invoke(cmd, args); } catch (e) { out[name] = 'error: ' + e; }
          }
          return out;"""
        panel = self.run_page(PANEL_URL, script)
        self.assertEqual(panel.result(), {
            "noop": None, "missing": "error: Command no_such not allowed by ACL",
            "badArgs": "error: invalid args `tag` for command `bench_record`: invalid type: integer `5`, expected a string",
            "badB64": "error: bad base64"}, panel.lines)
        evil = self.run_page("https://evil.example/app/plotmark", script)
        self.assertEqual(evil.result(), {
            "noop": "error: Command bench_noop not allowed by ACL", "missing": "error: Command no_such not allowed by ACL",
            "badArgs": "error: Command bench_record not allowed by ACL",
            "badB64": "error: Command quelt_update_chunk not allowed by ACL"}, evil.lines)

    def test_calls_keep_their_order_across_both_routes(self):
        script = """
          const big = 'q'.repeat(200000);
          const calls = [];
          for (let i = 0; i < 12; i++)
            calls.push(__QUELT__.invoke('bench_record', i %% 3 === 1 ? {tag: 'big-' + i, pad: big} : {tag: 'small-' + i}));
          await Promise.all(calls);
          return 'done';"""
        run = self.run_page(PANEL_URL, script.replace("%%", "%"))
        self.assertEqual(run.result(), "done", run.lines)
        tags = [r[0] for r in self.records()]
        self.assertEqual(tags, [("big-%d" if i % 3 == 1 else "small-%d") % i for i in range(12)])
        self.assertTrue(all(r[1] == PANEL_URL for r in self.records()))

    def test_calls_kept_in_flight_by_many_callers_run_in_order_and_each_gets_its_own_answer(self):
        # Eight callers that each make their next call when the last one settles: the calls of
        # one task go as two messages while nothing else waits, and answers that come together
        # are handed over one message at a time. The host runs every call in the order the page
        # made it, and each settles with its own answer, once.
        script = """
          const inv = __QUELT__.invoke;
          const made = [];
          const wrong = [];
          let settled = 0;
          const caller = async (w) => {
            for (let i = 0; i < 60; i++) {
              const tag = w + '-' + i;
              made.push(tag);
              const calls = [inv('bench_record', {tag}), inv('bench_echo', {tag})];
              if (i %% 7 === 3) calls.push(inv('no_such', {}).then(() => 'let through', (e) => String(e)));
              const got = await Promise.all(calls);
              if (got[0] !== null || got[1].tag !== tag) wrong.push([tag, got]);
              if (got.length === 3 && got[2] !== 'Command no_such not allowed by ACL') wrong.push([tag, got[2]]);
              settled++;
            }
          };
          await Promise.all(Array.from({length: 8}, (_, w) => caller(w)));
          return {made, wrong, settled};"""
        run = self.run_page(PANEL_URL, script.replace("%%", "%"))
        result = run.result()
        self.assertEqual((result["wrong"], result["settled"]), ([], 480), run.lines)
        self.assertEqual([r[0] for r in self.records()], result["made"])

    def test_calls_of_one_task_are_each_judged_and_answered_in_order(self):
        # Calls made in one task go to the host together; each is still checked, run and
        # answered on its own, in the order made, and the next task's calls follow them.
        script = """
          const inv = __QUELT__.invoke;
          const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: String(e)}));
          const first = Promise.all([
            settle(inv('bench_record', {tag: 'a'})), settle(inv('no_such', {})),
            settle(inv('bench_record', {tag: 5})), settle(inv('bench_echo', {a: [1, 'two']})),
            settle(inv('bench_record', {tag: 'b'}))]);
          await Promise.resolve();
          const second = Promise.all([settle(inv('bench_record', {tag: 'c'})), settle(inv('bench_record', {tag: 'd'}))]);
          return [await first, await second];"""
        panel = self.run_page(PANEL_URL, script)
        self.assertEqual(panel.result(), [
            [{"ok": None}, {"error": "Command no_such not allowed by ACL"},
             {"error": "invalid args `tag` for command `bench_record`: invalid type: integer `5`, expected a string"},
             {"ok": {"a": [1, "two"]}}, {"ok": None}],
            [{"ok": None}, {"ok": None}]], panel.lines)
        self.assertEqual([r[0] for r in self.records()], ["a", "b", "c", "d"])
        evil = self.run_page("https://evil.example/app/plotmark", script)
        refused = {"error": "Command bench_record not allowed by ACL"}
        self.assertEqual(evil.result(), [
            [refused, {"error": "Command no_such not allowed by ACL"}, refused,
             {"error": "Command bench_echo not allowed by ACL"}, refused], [refused, refused]], evil.lines)
        self.assertEqual([r[0] for r in self.records()], ["a", "b", "c", "d"])

    def test_member_shapes_arrive_as_their_json_text_says(self):
        # Each call's arguments must reach the command exactly as JSON.stringify would have
        # written them, whichever way the call travelled: the echo is compared with that text
        # read back, keys sorted on both sides (the host's objects keep their keys sorted).
        script = r"""
          const canon = (v) => Array.isArray(v) ? v.map(canon)
            : v && typeof v === 'object' ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])])) : v;
          const big = 'Qk9='.repeat(20000);
          const wide = 'é€😀'.repeat(30000);
          const odd = 'a\n"\\\u0000\u001f/<'.repeat(12000);
          // Read once for the expected text and once by the call, no more.
          let getterReads = 0;
          const withGetter = { tag: 1, get data() { getterReads++; return big; } };
          const cases = {
            plain: { data: big },
            mixed: { a: 1, data: big, b: 'x', c: null, d: true, e: undefined, 10: 'n', f: -0, g: NaN, h: 1e300 },
            nullProto: Object.assign(Object.create(null), { data: big, n: 2 }),
            frozen: Object.freeze({ data: wide }),
            wide: { data: wide, k: 'é' },
            escapes: { [odd.slice(0, 5)]: odd },
            nested: { data: big, more: { x: [1, 2] } },
            twoLong: { a: big, b: big },
            ownToJSON: { data: big, toJSON() { return { replaced: this.data.length }; } },
            inherited: Object.assign(Object.create({ toJSON() { return 'from proto'; } }), { data: big }),
            protoKey: Object.assign(JSON.parse('{"__proto__": "p"}'), { data: big }),
            getter: withGetter,
            array: [big, 1],
            longRest: { data: big, pad: 'r'.repeat(5000) },
            fnMember: { data: big, f() {} },
          };
          const out = {};
          for (const [name, args] of Object.entries(cases)) {
            const expected = canon(JSON.parse(JSON.stringify(args)));
            try {
              const got = await __QUELT__.invoke('bench_echo', args);
              out[name] = JSON.stringify(canon(got)) === JSON.stringify(expected) ? 'same' : 'differs: ' + JSON.stringify(got).slice(0, 200);
            } catch (e) {
              out[name] = 'error: ' + e;
            }
          }
          out.getterReads = getterReads;
          // A lone surrogate has no UTF-8 form: it arrives as U+FFFD, whichever way the call travels.
          for (const [name, s] of [['loneSmall', '\ud800'], ['loneBig', big + '\ud800']]) {
            try {
              const got = await __QUELT__.invoke('bench_echo', { data: s });
              out[name] = got.data === s.slice(0, -1) + '\ufffd' ? 'same' : 'differs: ' + JSON.stringify(got).slice(-50);
            } catch (e) { out[name] = 'error: ' + e; }
          }
          return out;"""
        run = self.run_page(PANEL_URL, script)
        result = run.result()
        self.assertIsInstance(result, dict, run.lines)
        self.assertEqual(result, dict({name: "same" for name in (
            "plain", "mixed", "nullProto", "frozen", "wide", "escapes", "nested", "twoLong", "ownToJSON", "inherited",
            "protoKey", "getter", "array", "longRest", "fnMember", "loneSmall", "loneBig")}, getterReads=2))

    def test_member_calls_are_judged_before_their_parts_are_decoded(self):
        # Member calls whose member description is broken, sent straight to the host's world
        # through its port:
        # the refused page learns only that it was refused, so nothing but the command name was
        # decoded for it; the granted page's calls fail as malformed, and both shells carry
        # on. A head that is no JSON is dropped by the host's world.
        script = r"""
          let port = null;
          document.addEventListener('__quelt_port', (e) => { port = e.relatedTarget; });
          document.dispatchEvent(new Event('__quelt_hello'));
          const replies = [];
          port.addEventListener('__quelt_reply', (e) => {
            if (typeof e.detail === 'string' && e.detail.startsWith('777\n')) replies.push(e.detail.slice(4));
          });
          const send = (head) => port.dispatchEvent(new CustomEvent('__quelt_call', { detail: head + '\n' + 'x'.repeat(100000) }));
          send('{"id":777,"cmd":"bench_echo","member":{"key":"data","rest":{"data":"twice"}}}');
          send('{"id":777,"cmd":"bench_echo","member":{"key":5,"rest":{}}}');
          send('{"id":777,"cmd":"bench_echo","member":{"key":"data","rest":[]}}');
          send('{"id":777,"cmd":"bench_echo","member":{"key":"data","rest":{"a":tru}}}');
          await new Promise((r) => setTimeout(r, 1000));
          let after;
          try { after = (await __QUELT__.invoke('bench_echo', { data: 'y'.repeat(70000), n: 1 })).n; } catch (e) { after = 'error: ' + e; }
          return { replies, after };"""
        panel = self.run_page(PANEL_URL, script)
        self.assertEqual(panel.result(), {"replies": ["0malformed call"] * 3, "after": 1}, panel.lines)
        evil = self.run_page("https://evil.example/app/plotmark", script)
        self.assertEqual(evil.result(), {"replies": ["0Command bench_echo not allowed by ACL"] * 3,
                                         "after": "error: Command bench_echo not allowed by ACL"}, evil.lines)

    def test_large_calls_go_through_under_a_policy_that_forbids_the_page_to_connect(self):
        # The bulk route is fetched by the host's world, which the page's content security
        # policy does not bind; the page's own fetch of the scheme shows the policy holds.
        self.add_pages({"app/plotmark.headers":
                        "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline'; connect-src 'self'\n"})
        script = """
          const out = {echo: (await __QUELT__.invoke('bench_echo', {value: 'y'.repeat(300000)})).value.length};
          await __QUELT__.invoke('quelt_update_begin', {filename: 'csp.AppImage', total: 300000});
          out.text = await __QUELT__.invoke('quelt_update_chunk', {data: btoa('z'.repeat(150000))});
          out.bytes = await __QUELT__.invoke('quelt_update_chunk', {data: new Uint8Array(150000).fill(7)});
          try {
            await fetch('quelt-ipc://localhost/call', {method: 'POST', body: 'x'});
            out.page = 'fetched';
          } catch (e) {
            out.page = 'refused';
          }
          return out;"""
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.result(), {"echo": 300000, "text": 150000, "bytes": 300000, "page": "refused"}, run.lines)
        with open(os.path.join(self.env["TMPDIR"], "quelt-update", "csp.AppImage"), "rb") as f:
            self.assertEqual(f.read(), b"z" * 150000 + b"\x07" * 150000)

    def test_update_chunks_arrive_intact(self):
        data = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(300000))
        chunks = [base64.b64encode(data[:200000]).decode(), base64.b64encode(data[200000:]).decode()]
        script = """
          const chunks = %s;
          let events = 0;
          await __QUELT__.listen('quelt://update-progress', () => { events++; });
          await __QUELT__.invoke('quelt_update_begin', {filename: 'big.AppImage', total: 300000});
          const got = [];
          for (const data of chunks) got.push(await __QUELT__.invoke('quelt_update_chunk', {data}));
          await new Promise((r) => setTimeout(r, 200));
          return {got, events};""" % repr(chunks)
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.result(), {"got": [200000, 300000], "events": 2}, run.lines)
        with open(os.path.join(self.env["TMPDIR"], "quelt-update", "big.AppImage"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_large_base64_chunks_keep_the_hosts_rules(self):
        # Large chunks may be decoded on the way; whatever the text, the file and the answers
        # are what the host's own decoder makes of it.
        base = "QUJD" * 20000  # 80,000 symbols: a large call
        tails = ["", " \t\r\n", "QQ==", "QUI=", "QUI", "Q", "QQ==QUJD", "QQ= = ", "=", "QUJD=", "Q\f", "-",
                 "\u00e9", "\u00a0", "QQ=\u00e9"]

        def decode(text):
            out, acc, bits = bytearray(), 0, 0
            for c in text:
                if c in " \t\r\n":
                    continue
                if c == "=":
                    break
                v = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/".find(c)
                if v < 0:
                    return None
                acc, bits = ((acc << 6) | v) & 0xFFFF, bits + 6
                if bits >= 8:
                    bits -= 8
                    out.append((acc >> bits) & 0xFF)
            return bytes(out)

        script = """
          const base = %s, tails = %s;
          await __QUELT__.invoke('quelt_update_begin', {filename: 'rules.AppImage'});
          const got = [];
          for (const tail of tails) {
            try { got.push(await __QUELT__.invoke('quelt_update_chunk', {data: base + tail})); }
            catch (e) { got.push(String(e)); }
          }
          return got;""" % (json.dumps(base), json.dumps(tails))
        run = self.run_page(PANEL_URL, script)
        expected, data = [], b""
        for tail in tails:
            chunk = decode(base + tail)
            if chunk is None:
                expected.append("bad base64")
            else:
                data += chunk
                expected.append(len(data))
        self.assertEqual(run.result(), expected, run.lines)
        with open(os.path.join(self.env["TMPDIR"], "quelt-update", "rules.AppImage"), "rb") as f:
            self.assertEqual(f.read(), data)

    def test_events_of_large_calls_come_ahead_of_their_answers(self):
        # The events a large call emits travel with its answer: each chunk's progress is seen
        # before the chunk's result, in order, and a large emit's own event arrives intact.
        script = """
          const seen = [];
          await __QUELT__.listen('quelt://update-progress', (e) => seen.push(e.payload.received));
          let echoed = null;
          await __QUELT__.listen('bulk-event', (e) => { echoed = e.payload; });
          await __QUELT__.invoke('quelt_update_begin', {filename: 'events.AppImage', total: 320000});
          const order = [];
          for (const data of [new Uint8Array(100000).fill(1), btoa('y'.repeat(150000)), new Uint8Array(70000).buffer]) {
            const got = await __QUELT__.invoke('quelt_update_chunk', {data});
            order.push([got, seen.slice()]);
          }
          const text = 'é\\n\"\\u2028\\u0000' + 'x'.repeat(100000);
          await __QUELT__.emit('bulk-event', {text, n: 1});
          return {order, echoed: echoed !== null && echoed.text === text && echoed.n === 1};"""
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.result(), {"order": [[100000, [100000]], [250000, [100000, 250000]],
                                                  [320000, [100000, 250000, 320000]]], "echoed": True}, run.lines)

    def test_update_chunks_given_as_bytes_arrive_as_they_are(self):
        # A Uint8Array (whole, or a view of part of a larger buffer) or an ArrayBuffer goes as
        # raw bytes; base64 chunks still mix in; a refused page is refused all the same.
        data = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(300000))
        script = """
          const data = Uint8Array.from(%s);
          let events = 0;
          await __QUELT__.listen('quelt://update-progress', () => { events++; });
          await __QUELT__.invoke('quelt_update_begin', {filename: 'bytes.AppImage', total: data.length});
          const padded = new Uint8Array(data.length + 20);
          padded.set(data.subarray(100000, 200000), 10);
          const b64 = btoa(String.fromCharCode.apply(null, data.subarray(200000, 200300)));
          const got = [];
          const chunks = [data.subarray(0, 100000).slice(), padded.subarray(10, 100010), b64, data.slice(200300).buffer];
          for (const chunk of chunks) got.push(await __QUELT__.invoke('quelt_update_chunk', {data: chunk}));
          let wrapped;
          try { wrapped = await __QUELT__.invoke('quelt_update_chunk', {data: data, more: 1}); } catch (e) { wrapped = String(e); }
          await new Promise((r) => setTimeout(r, 200));
          // The page's own arrays and buffers are left as they were: none is handed over.
          const kept = [chunks[0].length, padded.byteLength, padded[10] === data[100000], chunks[3].byteLength];
          return {got, events, wrapped, kept};""" % list(data)
        run = self.run_page(PANEL_URL, script)
        self.assertEqual(run.result(), {"got": [100000, 200000, 200300, 300000], "events": 4,
                                        "wrapped": "invalid args `data` for command `quelt_update_chunk`: invalid type: map, expected a string",
                                        "kept": [100000, 300020, True, 99700]},
                         run.lines)
        with open(os.path.join(self.env["TMPDIR"], "quelt-update", "bytes.AppImage"), "rb") as f:
            self.assertEqual(f.read(), data)
        evil = self.run_page("https://evil.example/app/plotmark", script)
        self.assertIn("error", evil.lines[-1], evil.lines)
        self.assertIn("not allowed by ACL", str(evil.lines[-1]), evil.lines)


if __name__ == "__main__":
    unittest.main()
