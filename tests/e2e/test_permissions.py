"""Permission requests follow one fixed policy: a page on the panel's origins is asked about
once per feature in a small dialog, and the answer is kept across restarts; any other page is
denied without a dialog; permissions.query() tells what a request would get. The dialog is
answered with real key presses, so this runs on its own display."""
import json
import os
import subprocess
import sys
import unittest

from e2e import PANEL_URL, DesktopTestCase, stop_process, wait_for, x

# The system's Python, where Debian's python3-gi lives.
GI_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
ANSWERS = ("data", "io.quelt.desktop.plotmark", "permissions.json")

QUERY = """
  const query = async (name) => (await navigator.permissions.query({name})).state;
  const position = () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('position'), (e) => resolve('error ' + e.code), {timeout: 5000}));
  const camera = () => navigator.mediaDevices.getUserMedia({video: true}).then(
      (s) => { const n = s.getVideoTracks().length; s.getTracks().forEach((t) => t.stop()); return n + ' track'; },
      (e) => e.name);
"""


def dialogs():
    return x("xdotool", "search", "--onlyvisible", "--name", "^Permission Request$").split()


class PermissionTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": "<!doctype html><p>panel</p>",
                        "other.example/signin": "<!doctype html><p>sign in</p>"})

    def answers(self):
        path = os.path.join(self.tmp, *ANSWERS)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def ask_and_answer(self, script, asked, key):
        """Runs script on the panel, waits for the dialog the shell logs as asked, presses key
        on it, and returns the run."""
        live = self.live(PANEL_URL, QUERY + script)
        self.assertTrue(live.wait_err("asking the user to let https://app.quelt.io " + asked), live.err)
        dialog = wait_for(dialogs)
        self.assertTrue(dialog, "no permission dialog")
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog[0]], check=False)
        subprocess.run(["xdotool", "key", key], check=True)
        run = live.finish()
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        return run

    def run_unasked(self, url, script, **kw):
        run = self.run_page(url, QUERY + script, **kw)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertNotIn("asking the user", run.stderr)
        self.assertEqual(dialogs(), [])
        return run

    def notification_server(self):
        """A notification server on the test's private session bus."""
        server = subprocess.Popen([GI_PYTHON, os.path.join(os.path.dirname(__file__), "notify_service.py")],
                                  env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop_process, server)
        self.assertEqual(json.loads(server.stdout.readline()), {"ready": True})
        return server

    def test_notifications_allowed_once_are_shown_and_remembered_across_a_restart(self):
        server = self.notification_server()
        run = self.ask_and_answer("""
          const asking = Notification.requestPermission();
          const before = {permission: Notification.permission, query: await query('notifications')};
          const answer = await asking;
          new Notification('Plot ready', {body: 'plot.csv was exported'});
          await new Promise((r) => setTimeout(r, 1000));
          return {before, answer, permission: Notification.permission, query: await query('notifications')};""",
                                  "show notifications", "alt+a")
        self.assertEqual(run.result(), {"before": {"permission": "default", "query": "prompt"}, "answer": "granted",
                                        "permission": "granted", "query": "granted"}, run.lines)
        self.assertIn("the user allowed notifications for https://app.quelt.io", run.stderr)
        self.assertEqual(self.answers(), {"https://app.quelt.io": {"notifications": "granted"}})

        # After a restart: granted from the start, and a request is answered without a dialog.
        run = self.run_unasked(PANEL_URL, """
          const asking = Notification.requestPermission();
          return {permission: Notification.permission, query: await query('notifications'), answer: await asking};""")
        self.assertEqual(run.result(), {"permission": "granted", "query": "granted", "answer": "granted"}, run.lines)
        server.terminate()
        shown = [json.loads(line) for line in server.stdout.read().splitlines() if line.strip()]
        self.assertEqual([(n["notify"]["summary"], n["notify"]["body"]) for n in shown],
                         [("Plot ready", "plot.csv was exported")], shown)

    def test_a_denied_feature_stays_denied_and_a_dismissed_question_is_asked_again(self):
        ask = "const got = position(); return {got: await got, after: await query('geolocation')};"
        # Closed without an answer: denied for this page, nothing kept.
        run = self.ask_and_answer(ask, "know your location", "Escape")
        self.assertEqual(run.result()["got"], "error 1", run.lines)
        self.assertIn("the user dismissed the question about geolocation for https://app.quelt.io", run.stderr)
        self.assertIsNone(self.answers())
        run = self.ask_and_answer(ask, "know your location", "alt+d")
        self.assertEqual(run.result(), {"got": "error 1", "after": "denied"}, run.lines)
        self.assertEqual(self.answers(), {"https://app.quelt.io": {"geolocation": "denied"}})
        run = self.run_unasked(PANEL_URL, "const before = await query('geolocation'); " + ask[:-2] + ", before};")
        # The engine tells a page that has not asked yet "prompt" for a denied feature, so that
        # pages cannot learn the user's refusals without asking; the request is denied unasked.
        self.assertEqual(run.result(), {"before": "prompt", "got": "error 1", "after": "denied"}, run.lines)
        self.assertIn("denied geolocation for https://app.quelt.io", run.stderr)

    def test_camera_only_when_asked_and_granted(self):
        # The test host gives the engine pretend capture devices.
        run = self.ask_and_answer("const got = camera(); return {before: await query('camera'), got: await got, "
                                  "after: await query('camera'), microphone: await query('microphone')};",
                                  "use your camera", "alt+a")
        self.assertEqual(run.result(), {"before": "prompt", "got": "1 track", "after": "granted",
                                        "microphone": "prompt"}, run.lines)
        run = self.run_unasked(PANEL_URL, "const got = await camera(); return {got, query: await query('camera')};")
        self.assertEqual(run.result(), {"got": "1 track", "query": "granted"}, run.lines)

    def test_clipboard_read_once_allowed(self):
        owner = subprocess.Popen([GI_PYTHON, os.path.join(os.path.dirname(__file__), "clipboard_owner.py"),
                                  "x,y\n1,2"], env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop_process, owner)
        self.assertEqual(owner.stdout.readline().strip(), "ready")
        read = "return await navigator.clipboard.readText().then((t) => 'read ' + t, (e) => e.name);"
        run = self.ask_and_answer(read, "read your clipboard", "alt+a")
        self.assertEqual(run.result(), "read x,y\n1,2", run.lines)
        run = self.run_unasked(PANEL_URL, read)
        self.assertEqual(run.result(), "read x,y\n1,2", run.lines)

        # A frame of another site in the panel, clicked by the user, does not read it with the
        # panel's answer: the engine neither says which frame asks nor stops that one.
        self.add_pages({
            "app/plotmark": "<!doctype html><body style='margin:0'><iframe src='https://evil.example/frame' "
                            "style='position:fixed;inset:0;width:100%;height:100%;border:0'></iframe>",
            "evil.example/frame": "<!doctype html><body style='margin:0;height:100vh'><script>"
                                  "document.body.onclick = async () => report({frame: await navigator.clipboard"
                                  ".readText().then((t) => 'read ' + t, (e) => e.name)}); report('ready');</script>"})
        live = self.live(PANEL_URL, "await new Promise(() => {});", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_out("frame"), live.out)
        subprocess.run(["wmctrl", "-i", "-c", live.window()], check=True)
        run = live.finish()
        self.assertIn({"frame": "NotAllowedError"}, run.lines)
        self.assertIn("denied clipboard-read for https://app.quelt.io (it shows a frame of another site)", run.stderr)
        self.assertNotIn("asking the user", run.stderr)

    def test_a_frame_of_another_site_reads_none_of_the_panels_answers(self):
        path = os.path.join(self.tmp, *ANSWERS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"https://app.quelt.io": {"notifications": "granted", "geolocation": "granted",
                                                "camera": "granted"}}, f)
        self.add_pages({
            "app/plotmark": "<!doctype html><iframe src='https://evil.example/ad'></iframe>",
            "evil.example/ad": "<!doctype html><script>" + QUERY + """
              (async () => report({ad: {notifications: await query('notifications'),
                                        geolocation: await query('geolocation'), camera: await query('camera')}}))();
            </script>""",
        })
        live = self.live(PANEL_URL, None, keep_open=True)
        self.assertTrue(live.wait_out("ad"), (live.out, live.err))
        live.proc.terminate()
        run = live.finish()
        ad = run.find("ad")["ad"]
        # (The engine itself answers some of a frame's queries, "denied", without asking the shell.)
        self.assertEqual(ad["notifications"], "prompt", run.stderr[-2000:])
        self.assertNotIn("granted", ad.values())

    def test_other_origins_are_denied_without_a_dialog(self):
        # An answer for another origin in the file (edited by hand) counts for nothing either.
        path = os.path.join(self.tmp, *ANSWERS)
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            json.dump({"https://other.example": {"notifications": "granted", "geolocation": "granted"}}, f)
        run = self.run_unasked("https://other.example/signin", """
          const asked = [Notification.requestPermission(), position(), camera(),
                         navigator.clipboard.readText().then(() => 'read', (e) => e.name)];
          const [notification, where, capture, clipboard] = await Promise.all(asked);
          return {notification, position: where, camera: capture, clipboard, permission: Notification.permission,
                  after: {notifications: await query('notifications'), geolocation: await query('geolocation'),
                          camera: await query('camera'), microphone: await query('microphone')}};""",
                               navigation_origins="https://other.example")
        self.assertEqual(run.result(), {
            "notification": "denied", "position": "error 1", "camera": "NotAllowedError", "clipboard": "NotAllowedError",
            "permission": "denied",
            "after": {"notifications": "denied", "geolocation": "denied", "camera": "denied", "microphone": "prompt"}},
            run.lines)  # the microphone was never asked for: "prompt" from the engine, as above
        for what in ("notifications", "geolocation", "camera", "clipboard-read"):
            self.assertIn("denied %s for https://other.example" % what, run.stderr)


if __name__ == "__main__":
    unittest.main()
