"""Speech through the real engine: the panel's window messages reach the bridge script, the
bridge calls the speech commands, and the commands run `spd-say`. Most tests put a recording
fake `spd-say` first on the search path; one speaks through a private speech-dispatcher into
a private sound server and listens to the result."""
import json
import os
import shutil
import sys
import time
import unittest

import speechservice
from e2e import PANEL_URL, ShellTestCase, stop_process, wait_for, web_processes

# The page's own first script: what the bridge left in the document before any page script
# ran, and every message the window receives. The bridge listens from document start, so it
# has handled a message by the time this later listener sees it.
PAGE_HEAD = """<script>
  window.early = [window.__QUELT_DESKTOP__, window.__QUELT_DESKTOP_BRIDGE_INSTALLED__].map(String);
  window.got = [];
  addEventListener('message', (e) => got.push(e.data && e.data.type));
</script>"""
PANEL_PAGE = "<!doctype html><html><head>%s</head><body>panel</body></html>" % PAGE_HEAD

# Helpers for the test scripts. runs() reads the fake spd-say's log through the page server.
HELPERS = """
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(check, ms) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await check();
      if (v || Date.now() > end) return v;
      await sleep(50);
    }
  }
  async function runs() {
    const r = await fetch('/spd-say.log', {cache: 'no-store'});
    return r.ok ? (await r.text()).split('\\n').slice(0, -1).map((l) => JSON.parse(l)) : [];
  }
  // Posts msg to this window and waits until the page's listener has seen it.
  async function post(msg) {
    const count = () => got.filter((t) => t === msg.type).length;
    const before = count();
    window.postMessage(msg, '*');
    await until(() => count() > before, 5000);
  }
  // The page's own call of a command, as a plain value.
  async function call(cmd, args) {
    try { return {ok: await __QUELT__.invoke(cmd, args)}; } catch (e) { return {error: String(e)}; }
  }
  const pongs = () => got.filter((t) => t === 'quelt.tts.pong').length;
"""

# Speech that cannot happen: a ping and a speak, then the page's own availability call, which
# the host settles after the bridge's probe made for the ping. Whatever the bridge would do
# after its probe has been done a moment later.
UNAVAILABLE_SCRIPT = HELPERS + """
  await post({type: 'quelt.tts.ping'});
  await post({type: 'quelt.tts.speak', text: 'Salam donya', lang: 'fa-IR', rate: 1});
  const own = await call('tts_available', {});
  await sleep(300);
  return {early, own, pongs: pongs(), runs: await runs()};
"""

FAKE_SPD_SAY = """#!%s -S
import json, os, sys
with open(os.environ["QUELT_SPD_SAY_LOG"], "a") as f:
    f.write(json.dumps(sys.argv[1:]) + "\\n")
"""

# A stuck speech service: the cancel run is recorded and then never ends by itself.
HUNG_CANCEL = FAKE_SPD_SAY + """if sys.argv[1:] == ["-C"]:
    import time
    time.sleep(30)
"""


def command_lines():
    """(pid, command line) of every process of this machine's /proc."""
    out = []
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open("/proc/%s/cmdline" % d, "rb") as f:
                    out.append((int(d), f.read().replace(b"\0", b" ").decode(errors="replace")))
            except OSError:
                pass
    return out

# A slow speech service: each cancel run takes 1.5 s.
SLOW_CANCEL = FAKE_SPD_SAY + """if sys.argv[1:] == ["-C"]:
    import time
    time.sleep(1.5)
"""


class FakeSpdSayTest(ShellTestCase):
    """The fake spd-say appends its arguments, one JSON list a run, to a log in the page
    directory, where the page itself can read it."""

    def setUp(self):
        super().setUp()
        self.log = os.path.join(self.pages, "spd-say.log")
        self.env["QUELT_SPD_SAY_LOG"] = self.log
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        # The test host starts its page server as `python3` through the search path.
        os.symlink(sys.executable, os.path.join(self.bin, "python3"))
        self.add_pages({"app.quelt.io/app/plotmark": PANEL_PAGE})

    def with_fake(self, script=FAKE_SPD_SAY):
        fake = os.path.join(self.bin, "spd-say")
        with open(fake, "w") as f:
            f.write(script % sys.executable)
        os.chmod(fake, 0o755)
        self.env["PATH"] = self.bin + ":/usr/bin:/bin"

    def runs(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f]

    def test_panel_pings_speaks_and_stops(self):
        self.with_fake()
        run = self.run_page(PANEL_URL, HELPERS + """
          const out = {early};
          await post({type: 'quelt.tts.ping'});
          out.pong = await until(() => pongs() === 1, 5000);
          await post({type: 'quelt.tts.speak', text: 'Salam donya', lang: 'fa-IR', rate: 1});
          out.spoken = await until(async () => { const r = await runs(); return r.length >= 2 && r; }, 10000);
          await post({type: 'quelt.tts.stop'});
          out.stopped = await until(async () => { const r = await runs(); return r.length >= 3 && r; }, 10000);
          return out;""")
        self.assertEqual(run.rc, 0, run.stderr)
        speak = ["-r", "0", "-l", "fa", "-w", "--", "Salam donya"]
        self.assertEqual(run.result(), {"early": ["true", "true"], "pong": True,
                                        "spoken": [["-C"], speak], "stopped": [["-C"], speak, ["-C"]]}, run.lines)
        self.assertEqual(self.runs(), [["-C"], speak, ["-C"]])

    def test_a_text_cut_inside_a_surrogate_pair_is_spoken(self):
        # The bridge's 400-unit cut ends inside the emoji's pair, so the page's JSON text
        # carries a lone surrogate escape; so does the page's own call.
        self.with_fake()
        run = self.run_page(PANEL_URL, HELPERS + """
          await post({type: 'quelt.tts.speak', text: 'a'.repeat(399) + '\\u{1F600}', lang: 'fa-IR', rate: 1});
          const bridge = await until(async () => { const r = await runs(); return r.length >= 2 && r; }, 10000);
          const own = await call('tts_speak', {text: 'b\\ud83d'});
          await until(async () => (await runs()).length >= 4, 10000);
          return {bridge: bridge.length, own};""")
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"bridge": 2, "own": {"ok": None}}, run.lines)
        self.assertEqual(self.runs(), [["-C"], ["-r", "0", "-l", "fa", "-w", "--", "a" * 399 + "\ufffd"],
                                       ["-C"], ["-r", "0", "-w", "--", "b\ufffd"]])

    def test_the_bridge_is_gone_after_document_open(self):
        # document.open() takes the bridge's listener off the window, as it does the page's
        # own, and the bridge's second run in that document does not put it back. The page's
        # own calls still go through the page API.
        self.with_fake()
        run = self.run_page(PANEL_URL, HELPERS + """
          document.open();
          document.write('<!doctype html><body>written</body>');
          document.close();
          addEventListener('message', (e) => got.push(e.data && e.data.type));
          await post({type: 'quelt.tts.ping'});
          await post({type: 'quelt.tts.speak', text: 'after open', lang: 'fa-IR', rate: 1});
          await sleep(500);
          const own = await call('tts_available', {});
          await sleep(300);
          return {pongs: pongs(), own, runs: await runs(), flags: [window.__QUELT_DESKTOP__, window.__QUELT_DESKTOP_BRIDGE_INSTALLED__]};""")
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"pongs": 0, "own": {"ok": True}, "runs": [], "flags": [True, True]}, run.lines)

    def test_the_renderer_variable_set_for_the_engine_reaches_no_program_the_shell_starts(self):
        # With the proprietary driver's version file present, the shell turns the engine's
        # DMA-BUF renderer off for the engine: its web process has the variable, spd-say not.
        self.with_fake(FAKE_SPD_SAY + """with open(os.environ["QUELT_SPD_SAY_LOG"] + ".env", "a") as f:
    f.write(json.dumps(os.environ.get("WEBKIT_DISABLE_DMABUF_RENDERER")) + "\\n")
""")
        driver = os.path.join(self.tmp, "nvidia-version")
        with open(driver, "w") as f:
            f.write("NVRM version: NVIDIA UNIX x86_64 Kernel Module\n")
        host = self.start(self.host_args(PANEL_URL, HELPERS + """
          await call('tts_speak', {text: 'hello'});
          await until(async () => (await runs()).length >= 2, 10000);
          while (!(await fetch('/done', {cache: 'no-store'})).ok) await sleep(100);
          return 'done';""") + ["--nvidia-version", driver])
        self.addCleanup(stop_process, host)
        self.assertTrue(wait_for(lambda: len(self.runs()) >= 2, 20), self.runs())
        web = web_processes(host.pid)
        self.assertTrue(web, "no web process")
        with open("/proc/%d/environ" % web[0], "rb") as f:
            self.assertIn(b"WEBKIT_DISABLE_DMABUF_RENDERER=1", f.read().split(b"\0"))
        self.add_pages({"done": "done"})
        self.assertEqual(host.wait(timeout=30), 0)
        with open(self.log + ".env") as f:
            self.assertEqual([json.loads(line) for line in f], [None, None])  # the cancel run and the speech

    def test_calls_made_with_a_slow_speak_settle_when_their_own_command_is_done(self):
        # Made in one task: the calls before the speak settle at once, the speak when its
        # cancel run is over, the call after it just after that; twice, since the host may
        # judge a command by how long it took before.
        self.with_fake(SLOW_CANCEL)
        run = self.run_page(PANEL_URL, HELPERS + """
          const rounds = [];
          for (let round = 0; round < 2; round++) {
            const t0 = performance.now();
            const at = (p) => p.then((v) => [v, Math.round(performance.now() - t0)]);
            rounds.push(await Promise.all([at(call('app_name', {})), at(call('tts_available', {})),
                                           at(call('tts_speak', {text: 'slow'})), at(call('app_name', {}))]));
          }
          return rounds;""")
        self.assertEqual(run.rc, 0, run.stderr)
        for rnd in run.result():
            (before, t_before), (avail, t_avail), (speak, t_speak), (after, t_after) = rnd
            self.assertEqual([before, avail, speak, after],
                             [{"ok": "Quelt-plotmark"}, {"ok": True}, {"ok": None}, {"ok": "Quelt-plotmark"}])
            self.assertLess(max(t_before, t_avail), 700, rnd)
            self.assertGreaterEqual(t_speak, 1400, rnd)
            self.assertGreaterEqual(t_after, t_speak, rnd)
            self.assertLess(t_after - t_speak, 700, rnd)

    def test_answers_that_wait_behind_slow_speaks_keep_the_order_of_the_calls(self):
        # Two slow speaks in one task, and a call made in the next task while the host runs
        # them: every call settles, in the order they were made.
        self.with_fake(SLOW_CANCEL)
        run = self.run_page(PANEL_URL, HELPERS + """
          const order = [];
          const at = (name, p) => p.then((v) => { order.push(name); return v; });
          const batch = Promise.all([at('q1', call('app_name', {})), at('s1', call('tts_speak', {text: 'one'})),
                                     at('q2', call('tts_available', {})), at('s2', call('tts_speak', {text: 'two'})),
                                     at('q3', call('app_name', {}))]);
          const next = new Promise((r) => setTimeout(r, 0)).then(() => at('next', call('app_name', {})));
          return {answers: await Promise.all([batch, next]), order};""")
        self.assertEqual(run.rc, 0, run.stderr)
        name = {"ok": "Quelt-plotmark"}
        self.assertEqual(run.result(), {"answers": [[name, {"ok": None}, {"ok": True}, {"ok": None}, name], name],
                                        "order": ["q1", "s1", "q2", "s2", "q3", "next"]}, run.lines)

    def test_a_hung_cancel_run_holds_neither_later_calls_nor_the_window(self):
        # Each cancel run hangs for 30 s. The first call waits 300 ms for it and then starts
        # its speech; the service hangs, so later calls wait for no cancel run while that one
        # has not ended, and the window closes at once. The stuck run ends with the shell.
        self.host_limits["cancel-limit"] = 300
        self.with_fake(HUNG_CANCEL)
        started = time.monotonic()
        run = self.run_page(PANEL_URL, HELPERS + """
          const first = await call('tts_speak', {text: 'one'});
          await until(async () => (await runs()).length >= 2, 10000);
          const t0 = Date.now();
          const later = await call('tts_speak', {text: 'two'});
          await call('tts_stop', {});
          const waited = Date.now() - t0;
          const seen = await until(async () => { const r = await runs(); return r.length >= 3 && r; }, 10000);
          return {first, later, seen, quick: waited < 150};""")
        elapsed = time.monotonic() - started
        self.assertEqual(run.rc, 0, run.stderr)
        speech = lambda text: ["-r", "0", "-w", "--", text]
        self.assertEqual(run.result(), {"first": {"ok": None}, "later": {"ok": None}, "quick": True,
                                        "seen": [["-C"], speech("one"), speech("two")]}, run.lines)
        self.assertLess(elapsed, 30)
        stuck = [p for p in command_lines() if os.path.join(self.bin, "spd-say") in p[1]]
        self.assertEqual(stuck, [], "a speech process outlived the shell")

    def test_frames_get_no_bridge(self):
        # Each frame waits for the top document's go, then pings and asks for speech in its
        # own window; the cross-origin frame also asks its parent, whose bridge must not trust it.
        frame = """<!doctype html><script>
          const got = [];
          const flags = [window.__QUELT_DESKTOP__, window.__QUELT_DESKTOP_BRIDGE_INSTALLED__].map(String);
          addEventListener('message', (e) => {
            got.push(e.data && e.data.type);
            if (e.data && e.data.type !== 'frame.go') return;
            for (const target of location.host === 'evil.example' ? [window, parent] : [window]) {
              target.postMessage({type: 'quelt.tts.ping'}, '*');
              target.postMessage({type: 'quelt.tts.speak', text: 'from ' + location.host}, '*');
            }
            setTimeout(() => { report({frame: location.host, flags, got}); parent.postMessage({type: 'frame.done'}, '*'); }, 1000);
          });
        </script>"""
        self.add_pages({
            "app.quelt.io/app/plotmark": """<!doctype html><html><head>%s</head><body>
              <iframe src="https://evil.example/frame.html"></iframe><iframe src="/frame.html"></iframe>
              </body></html>""" % PAGE_HEAD,
            "evil.example/frame.html": frame,
            "app.quelt.io/frame.html": frame,
        })
        self.with_fake()
        run = self.run_page(PANEL_URL, HELPERS + """
          await post({type: 'quelt.tts.ping'});
          const pong = await until(() => pongs() === 1, 5000);
          for (let i = 0; i < frames.length; i++) frames[i].postMessage({type: 'frame.go'}, '*');
          await until(() => got.filter((t) => t === 'frame.done').length === 2, 10000);
          await sleep(300);
          return {early, pong, pongs: pongs(), runs: await runs()};""")
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"early": ["true", "true"], "pong": True, "pongs": 1, "runs": []}, run.lines)
        frames = sorted((l for l in run.lines if isinstance(l, dict) and "frame" in l), key=lambda l: l["frame"])
        own = ["frame.go", "quelt.tts.ping", "quelt.tts.speak"]
        self.assertEqual(frames, [
            {"frame": "app.quelt.io", "flags": ["undefined", "undefined"], "got": own},
            {"frame": "evil.example", "flags": ["undefined", "undefined"], "got": own},
        ])
        self.assertEqual(self.runs(), [])

    def test_refused_pages_find_speech_unavailable(self):
        # The bridge trusts its own document and localhost senders; the permission table
        # refuses both pages, so its probe fails and nothing is spoken.
        self.with_fake()
        for host in ("localhost", "evil.example"):
            with self.subTest(host=host):
                self.add_pages({host + "/index.html": PANEL_PAGE})
                run = self.run_page("https://%s/" % host, UNAVAILABLE_SCRIPT)
                self.assertEqual(run.rc, 0, run.stderr)
                self.assertEqual(run.result(), {"early": ["true", "true"], "pongs": 0, "runs": [],
                                                "own": {"error": "Command tts_available not allowed by ACL"}},
                                 run.lines)
        self.assertEqual(self.runs(), [])

    def test_panel_without_spd_say_gets_no_pong(self):
        os.symlink(shutil.which("which"), os.path.join(self.bin, "which"))
        self.env["PATH"] = self.bin
        run = self.run_page(PANEL_URL, UNAVAILABLE_SCRIPT)
        self.assertEqual(run.rc, 0, run.stderr)
        self.assertEqual(run.result(), {"early": ["true", "true"], "own": {"ok": False}, "pongs": 0, "runs": []},
                         run.lines)


# The page posts whatever message Python puts at /sync/<n>, in order, until it finds null.
REMOTE_SCRIPT = """
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let n = 0; ; n++) {
    let r;
    while (!(r = await fetch('/sync/' + n, {cache: 'no-store'})).ok) await sleep(50);
    const msg = await r.json();
    if (msg === null) return n;
    window.postMessage(msg, '*');
  }
"""

SHORT_TEXT = "Hello, this is the desktop shell speaking."
LONG_TEXT = ("The quick brown fox jumps over the lazy dog while the shell reads this long sentence aloud, "
             "word after word, so that a stop request has plenty of speech left to cut short.")

# 110 characters, about 6 s of speech at the normal rate.
SPOKEN_FOR_6_S = " ".join("this is sentence number %d of a long text that goes on." % i for i in range(1, 3))


class SpeechServiceCase(ShellTestCase):
    """The real spd-say, a private speech-dispatcher with espeak-ng and a private PulseAudio
    server whose null sink is recorded."""

    on_demand = False

    def setUp(self):
        super().setUp()
        missing = speechservice.missing_parts()
        if missing:
            self.skipTest("the speech service cannot run here, missing: %s (scripts/install-deps.sh installs "
                          "speech-dispatcher speech-dispatcher-espeak-ng espeak-ng pulseaudio pulseaudio-utils sox)"
                          % ", ".join(missing))
        self.service = speechservice.PrivateSpeech(on_demand=self.on_demand)
        self.addCleanup(self.service.close)
        self.service.start()
        self.env.update(self.service.client_env())
        self.add_pages({"app.quelt.io/app/plotmark": PANEL_PAGE})
        self.sent = 0

    def send(self, msg):
        path = os.path.join(self.pages, "sync", str(self.sent))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path + ".tmp", "w") as f:
            json.dump(msg, f)
        os.rename(path + ".tmp", path)
        self.sent += 1

    def speak(self, name, text, stop_after=None):
        """Records the sink while the panel speaks text (and, with stop_after, asks to stop
        once that many seconds of it have played); the recording once it has gone quiet."""
        rec = self.service.record(name)
        try:
            self.send({"type": "quelt.tts.speak", "text": text, "lang": "en-US", "rate": 1})
            self.assertTrue(rec.wait_sound(20, then=stop_after or 0), "no speech in the sink: " +
                            self.service.log("speechd-logs/speech-dispatcher.log"))
            if stop_after is not None:
                self.send({"type": "quelt.tts.stop"})
            self.assertTrue(rec.wait_quiet(1.0, 60), "the speech did not end")
        finally:
            rec.stop()
        return rec

    def run_panel(self, speak):
        """Runs the shell on the speaking panel, calls speak() while it is up, ends the page and
        checks that the shell exited 0; the shell's standard output."""
        host = self.start(self.host_args(PANEL_URL, REMOTE_SCRIPT, timeout=150))
        try:
            speak()
            self.send(None)
            out, err = host.communicate(timeout=30)
        finally:
            if host.poll() is None:
                host.kill()
                host.communicate()
        self.assertEqual(host.returncode, 0, err)
        return out


class RealSpeechTest(SpeechServiceCase):
    def test_panel_speech_is_heard_and_stop_cuts_it_short(self):
        recs = {}

        def speak():
            recs["short"] = self.speak("short.raw", SHORT_TEXT)
            recs["whole"] = self.speak("whole.raw", LONG_TEXT)
            recs["stopped"] = self.speak("stopped.raw", LONG_TEXT, stop_after=0.5)

        out = self.run_panel(speak)
        self.assertIn('{"result":4}', out.split())
        short = recs["short"]

        spans = {name: rec.sound_span() for name, rec in recs.items()}
        # A short sentence: more than a click, far less than a recorded fallback message.
        self.assertGreater(spans["short"], 0.5, spans)
        self.assertLess(spans["short"], 8, spans)
        self.assertGreater(short.stat()["RMS     amplitude"], 0.01)
        self.assertGreater(spans["whole"], 4, spans)
        self.assertGreater(spans["stopped"], 0.3, spans)
        self.assertLess(spans["stopped"], spans["whole"] / 2, spans)


class OnDemandSpeechTest(SpeechServiceCase):
    """No speech server runs until the first speak: spd-say starts one, as on a desktop. That
    server ends a second after its last client has gone (speechservice.py), and its speech with
    it, so spd-say must stay until its text has been spoken."""

    on_demand = True

    def test_the_first_speech_is_heard_to_its_end(self):
        recs = []
        self.run_panel(lambda: recs.append(self.speak("first.raw", SPOKEN_FOR_6_S)))
        rec = recs[0]
        # About 6 s when spoken whole; cut off after 1 to 2 s when the server ends.
        self.assertGreater(rec.sound_span(), 4.5)


if __name__ == "__main__":
    unittest.main()
