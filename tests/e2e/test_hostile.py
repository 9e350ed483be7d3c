"""Page input as a hostile or careless page sends it, through the real engine and the real
channel: every call settles with an answer and the shell keeps working; a page stuck in a
script ends with the shell."""
import os
import subprocess
import time
import unittest

from e2e import PANEL_URL, ShellTestCase, wait_for, wait_window, web_processes

PAGE = "<!doctype html><body>panel</body>"

HELPERS = """
  const call = async (cmd, args) => {
    try { return {ok: await __QUELT__.invoke(cmd, args)}; } catch (e) { return {error: String(e)}; }
  };
  // A call sent on the channel as raw text, past the page API's own serialisation: what any
  // page can put on it.
  let rawId = 1e9;
  let port = null;
  document.addEventListener('__quelt_port', (e) => { port = e.relatedTarget; });
  document.dispatchEvent(new Event('__quelt_hello'));
  const raw = (cmd, json) => new Promise((resolve) => {
    const id = rawId++;
    const seen = (e) => {
      const d = e.detail;
      if (typeof d !== 'string' || !d.startsWith(id + '\\n')) return;
      port.removeEventListener('__quelt_reply', seen);
      resolve(d[d.indexOf('\\n') + 1] === '1' ? {ok: JSON.parse(d.slice(d.indexOf('\\n') + 2))}
                                               : {error: d.slice(d.indexOf('\\n') + 2)});
    };
    port.addEventListener('__quelt_reply', seen);
    port.dispatchEvent(new CustomEvent('__quelt_call', {detail: JSON.stringify({id, cmd}) + '\\n' + json}));
  });
  const nested = (n) => '['.repeat(n) + ']'.repeat(n);
"""


class DeepArgumentsTest(ShellTestCase):
    def test_deeply_nested_arguments_are_refused_and_the_shell_goes_on(self):
        self.add_pages({"app.quelt.io/app/plotmark": PAGE})
        run = self.run_page(PANEL_URL, HELPERS + """
          const deep = nested(1000000);
          const out = {};
          out.emit = await raw('event_emit', '{"event":"x","payload":' + deep + '}');
          out.emit_to = await raw('event_emit_to', '{"target":"main","event":"x","payload":' + deep + '}');
          out.join = await raw('path_join', '{"paths":' + deep + '}');
          out.menu = await raw('menu_new', '{"items":' + deep + '}');
          // As deep as the page API can serialise, through it.
          let v = 0;
          for (let i = 0; i < 5000; i++) v = [v];
          out.api = await call('event_emit', {event: 'x', payload: v});
          out.after = await call('app_name', {});
          return out;""", timeout=90)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        refused = lambda cmd: {"error": "invalid args for command `%s`: nested deeper than 256 levels" % cmd}
        self.assertEqual(run.result(), {
            "emit": refused("event_emit"), "emit_to": refused("event_emit_to"), "join": refused("path_join"),
            "menu": refused("menu_new"), "api": refused("event_emit"), "after": {"ok": "Quelt-plotmark"}}, run.lines)


class LoneSurrogateTest(ShellTestCase):
    def test_a_command_name_with_a_lone_surrogate_is_refused_like_any_other(self):
        self.add_pages({"app.quelt.io/app/plotmark": PAGE})
        run = self.run_page(PANEL_URL, HELPERS + """
          return [await call('app_name\\ud800', {}), await raw('app_name', '{"x":"\\\\udfff"}')];""")
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertEqual(run.result(), [{"error": "Command app_name\ufffd not allowed by ACL"},
                                        {"ok": "Quelt-plotmark"}], run.lines)


def process_state(pid):
    """The state letter of pid from /proc, or None when there is no such process."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


class StuckPageTest(ShellTestCase):
    def test_a_page_stuck_in_a_loop_ends_with_the_shell(self):
        self.add_pages({"app.quelt.io/app/plotmark": PAGE})
        proc = self.start(self.host_args(PANEL_URL, "report('spinning'); setTimeout(() => { for (;;) {} }, 100);",
                                         keep_open=True))
        try:
            self.assertEqual(proc.stdout.readline().strip(), '"spinning"')
            wid = wait_window(proc.pid)
            self.assertIsNotNone(wid)
            time.sleep(0.5)  # the page's script is in its loop by now
            web = web_processes(proc.pid)
            self.assertTrue(web)
            subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
            proc.wait(timeout=30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        # The web processes are ended with the shell, not left to spin on their own (one
        # killed but not yet reaped by its new parent counts as ended).
        running = lambda: [pid for pid in web if process_state(pid) not in (None, "Z", "X")]
        wait_for(lambda: not running(), timeout=3)
        self.assertEqual(running(), [])
        # Read only now: the web processes hold the host's output pipes while they live.
        self.assertEqual(proc.returncode, 0, proc.stderr.read()[-2000:])


if __name__ == "__main__":
    unittest.main()
