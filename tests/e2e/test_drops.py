"""Files dragged from another program onto the window: a drop zone of the page gets them in
dataTransfer.files (with their bytes), and a file dropped anywhere else does not take the
window away. The drag is a real one, from a small GTK program on the same display, to points of
the shell's own window."""
import json
import os
import re
import subprocess
import sys
import time
import unittest
import urllib.parse

from e2e import PANEL_URL, DesktopTestCase, stop_process, wait_for, x

# The system's Python, where Debian's python3-gi lives.
GI_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# The left half of the page is a drop zone that reports what it got; the right half is not.
PAGE = """<!doctype html><body style="margin:0">
<div id="zone" style="position:fixed;left:0;top:0;width:50%;height:100%;background:#cdf">drop here</div>
<script>
  window.marker = 'the same document';
  addEventListener('dragover', (e) => report({over: e.clientX}), true);
  // Whether the page's code that runs while the files are handed over has an activation.
  const hooked = [];
  const add = DataTransferItemList.prototype.add;
  DataTransferItemList.prototype.add = function (...args) {
    hooked.push(navigator.userActivation.isActive);
    return add.apply(this, args);
  };
  const zone = document.getElementById('zone');
  zone.addEventListener('dragover', (e) => e.preventDefault());
  zone.addEventListener('drop', async (e) => {
    e.preventDefault();
    const active = navigator.userActivation.isActive;
    const dt = e.dataTransfer;
    const files = [...dt.files];
    const items = [...dt.items].filter((i) => i.kind === 'file').map((i) => i.getAsFile().name);
    const got = [];
    for (const f of files) got.push({name: f.name, size: f.size, type: f.type, text: await f.text()});
    report({dropped: got, items, hasFiles: dt.types.includes('Files'), uris: dt.getData('text/uri-list'), active, hooked,
            ...await strings(dt)});
  });
</script>"""

# Every text a drop offers the page: each type's data and each string item.
STRINGS = """
  const strings = async (dt) => {
    const texts = {};
    for (const t of [...dt.types, 'text/uri-list', 'text/html', 'text/plain', 'URL', 'Text']) texts[t] = dt.getData(t);
    const items = await Promise.all([...dt.items].filter((i) => i.kind === 'string')
      .map((i) => new Promise((r) => i.getAsString((v) => r(i.type + ': ' + v)))));
    return {texts, strings: items};
  };
"""
PAGE = PAGE.replace("<script>", "<script>" + STRINGS, 1)

# A frame of another site with a drop zone of its own, over the right half of the panel.
FRAMED = """<!doctype html><body style="margin:0">
<iframe src="https://evil.example/zone" style="position:fixed;right:0;top:0;width:50%;height:100%;border:0"></iframe>
</body>"""
ZONE = """<!doctype html><body style="margin:0;height:100vh;background:#fdd"><script>""" + STRINGS + """
  addEventListener('dragover', (e) => { e.preventDefault(); report({frame_over: e.clientX}); });
  addEventListener('drop', async (e) => {
    e.preventDefault();
    report({frame_dropped: [...e.dataTransfer.files].map((f) => f.name), ...await strings(e.dataTransfer)});
  });
  report({zone: true});
</script></body>"""


def geometry(wid):
    """left, top, width, height of a window on the screen."""
    out = x("xdotool", "getwindowgeometry", wid)
    left, top = map(int, re.search(r"Position: (-?\d+),(-?\d+)", out).groups())
    width, height = map(int, re.search(r"Geometry: (\d+)x(\d+)", out).groups())
    return left, top, width, height


class DropTest(DesktopTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": PAGE})
        self.files = os.path.join(self.tmp, "home", "exports")
        os.makedirs(self.files)

    def file(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        return "file://" + urllib.parse.quote(path)

    def drag(self, uris, live, fraction, in_frame=False):
        """Drags uris from a drag source window to the point of the shell's window at fraction of
        its width, half way down, as a user would, and checks that the target took the drop. The
        button goes up once the page (or, with in_frame, the frame over the right half) has
        seen the pointer there: the drag source sends the target the pointer's next position
        only after the target answered the last one, and the drop goes where the target last
        had the pointer, which on a loaded machine can lag behind."""
        seen = len(live.out)
        source = subprocess.Popen([GI_PYTHON, os.path.join(os.path.dirname(__file__), "drag_source.py"), *uris],
                                  env=self.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(stop_process, source)
        self.assertEqual(json.loads(source.stdout.readline()), {"ready": True})
        window = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^Quelt Test Drag Source$").split())
        self.assertTrue(window, "no drag source window")
        left, top, _, _ = geometry(window[0])
        x0, y0 = left + 60, top + 60
        left, top, width, height = geometry(live.window())
        x_to, y_to = left + int(width * fraction), top + height // 2
        subprocess.run(["xdotool", "mousemove", str(x0), str(y0), "mousedown", "1"], check=True)
        for i in range(1, 21):
            subprocess.run(["xdotool", "mousemove", str(x0 + (x_to - x0) * i // 20), str(y0 + (y_to - y0) * i // 20)],
                           check=True)
            time.sleep(0.05)
        # The point in the page's (or the frame's) own coordinates; the frame is the right half.
        key, at = ("frame_over", x_to - left - width / 2) if in_frame else ("over", x_to - left)
        there = lambda: any(isinstance(v, dict) and abs(v.get(key, -1e9) - at) <= 3 for v in live.out[seen:])  # noqa: E731
        self.assertTrue(wait_for(there, 20), "the page never saw the pointer at the drop point: %r" % live.out)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        self.assertEqual(json.loads(source.stdout.readline()), {"drag_end": True, "dropped": True})
        stop_process(source)

    def live_panel(self, ready="true"):
        """The panel, reporting "ready" once the expression ready holds, then where it is once
        the test has said it is done (by serving /app/done)."""
        live = self.live(PANEL_URL, "while (!(%s)) await new Promise((r) => setTimeout(r, 50));" % ready +
                                    "report('ready');"
                                    "while (!(await fetch('/app/done', {cache: 'no-store'})).ok)"
                                    "  await new Promise((r) => setTimeout(r, 100));"
                                    "return {href: location.href, marker: window.marker};")
        self.assertTrue(live.wait_out("ready"), live.err)
        live.window()
        return live

    def done(self, live):
        self.add_pages({"app/done": "done"})
        return live.finish()

    def test_files_dropped_on_a_drop_zone_arrive_with_their_bytes(self):
        csv = b"x,y\n1,2\n3,4\n"
        png = bytes.fromhex("89504e470d0a1a0a") + bytes(range(256))
        live = self.live_panel()
        self.drag([self.file("plot data.csv", csv), self.file("pl\u00f6t #2.png", png)], live, 0.2)
        self.assertTrue(live.wait_out("dropped"), live.err)
        run = self.done(live)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        dropped = run.find("dropped")
        self.assertEqual([(f["name"], f["size"]) for f in dropped["dropped"]],
                         [("plot data.csv", len(csv)), ("pl\u00f6t #2.png", len(png))])
        self.assertEqual(dropped["dropped"][0]["text"], csv.decode())
        self.assertEqual(dropped["dropped"][1]["type"], "image/png")
        self.assertEqual(dropped["items"], ["plot data.csv", "pl\u00f6t #2.png"])
        self.assertTrue(dropped["hasFiles"])
        self.assertEqual(dropped["uris"], "")  # the engine keeps local paths from the page
        # Handing the files over is the shell's doing, which gives the page no activation.
        self.assertFalse(dropped["active"])
        self.assertEqual(dropped["hooked"], [False, False])
        # No text of the drop, in any type or item, names the folder the files are in.
        self.assertNotIn(self.files, json.dumps(dropped, ensure_ascii=False))
        self.assertNotIn(urllib.parse.quote(self.files), json.dumps(dropped, ensure_ascii=False))

    def test_a_frame_of_another_site_learns_no_path_from_a_drop(self):
        self.add_pages({"app/plotmark": FRAMED, "evil.example/zone": ZONE})
        live = self.live_panel()
        self.assertTrue(live.wait_out("zone"), live.err)
        self.drag([self.file("secret plans.txt", b"plans\n")], live, 0.75, in_frame=True)
        self.assertTrue(live.wait_out("frame_dropped"), live.err)
        run = self.done(live)
        dropped = run.find("frame_dropped")
        self.assertNotIn(self.files, json.dumps(dropped, ensure_ascii=False), dropped)
        self.assertNotIn(urllib.parse.quote(self.files), json.dumps(dropped, ensure_ascii=False), dropped)

    def test_files_still_arrive_in_a_document_written_anew_after_document_open(self):
        # document.open() takes every listener off the window and the document; the drop
        # script, run again in that document, listens anew.
        written = json.dumps(PAGE).replace("</", "<\\/")
        self.add_pages({"app/plotmark": "<!doctype html><script>addEventListener('load', () => setTimeout(() => {"
                                        "document.open(); document.write(%s); document.close(); window.opened = true;"
                                        "}, 0));</script>" % written})
        live = self.live_panel("window.opened")
        self.drag([self.file("after.csv", b"a,b\n")], live, 0.2)
        self.assertTrue(live.wait_out("dropped"), live.err)
        run = self.done(live)
        self.assertEqual(run.find("dropped")["dropped"], [{"name": "after.csv", "size": 4, "type": "text/csv", "text": "a,b\n"}])

    def test_a_file_dropped_outside_a_drop_zone_does_not_take_the_window_away(self):
        uri = self.file("notes.txt", b"private notes\n")
        live = self.live_panel()
        # The engine has the file's name alone, never its folder.
        refused = "refused navigation to file:///notes.txt: local files are not opened"
        # The engine takes every drop, but on a loaded machine it now and then starts no
        # navigation for one at all (the shell is never asked); the user would drop again.
        for _ in range(3):
            self.drag([uri], live, 0.8)
            if live.wait_err(refused, 10):
                break
        self.assertTrue(live.wait_err(refused, 0), live.err)
        run = self.done(live)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertEqual(run.result(), {"href": PANEL_URL, "marker": "the same document"}, run.lines)
        self.assertIsNone(run.find("dropped"))
        self.assertIn(refused, run.stderr)
        self.assertEqual(self.opened(), [])


if __name__ == "__main__":
    unittest.main()
