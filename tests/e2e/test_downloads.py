"""Downloads: only the panel's top-level document may start them; they land in the user's
download folder under a name that is never an existing file's, and a failed one leaves
nothing under its name."""
import os
import signal
import subprocess
import time
import unittest

from e2e import PANEL_URL, DesktopTestCase, inner_size, wait_for, x

PLOT = "x,y\n1,2\n3,4\n"

# One big button: each click saves the same blob as plot.csv through a download link.
PANEL = """<!doctype html><body style="margin:0">
<div id="area" style="position:fixed;inset:0;background:#eee">export</div>
<script>
  document.getElementById('area').addEventListener('click', () => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([%r], {type: 'text/csv'}));
    a.download = 'plot.csv';
    document.body.appendChild(a);
    a.click();
  });
</script></body>""" % PLOT

# Saves notes.txt without any click, as soon as the document runs.
UNASKED = """<script>
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['overwritten'], {type: 'text/plain'}));
  a.download = 'notes.txt';
  document.documentElement.appendChild(a);
  a.click();
</script>"""

LINK = """<!doctype html><body style="margin:0">
<a href="%s" style="position:fixed;inset:0;display:block">get</a></body>"""


# One click starts four exports, as real panels write them: at once, after a fetch, after a
# short and after a longer timer.
FOUR = """<!doctype html><body style="margin:0">
<div id="area" style="position:fixed;inset:0;background:#eee">export</div>
<script>
  const save = (name) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([name], {type: 'text/plain'}));
    a.download = name;
    document.body.appendChild(a);
    a.click();
  };
  // The saves lie most of a second apart: the engine lets a second download link of the same
  // frame replace the one before it while that one still waits for its response, which a
  // loaded machine can stretch to a few hundred milliseconds.
  document.getElementById('area').addEventListener('click', async () => {
    save('now.txt');
    setTimeout(() => save('timer.txt'), 800);
    setTimeout(() => save('later.txt'), 2500);
    await new Promise((r) => setTimeout(r, 1600));
    await (await fetch('/data.json')).text();
    save('fetched.txt');
  });
</script></body>"""


class DownloadFolder(DesktopTestCase):
    def setUp(self):
        super().setUp()
        # The user's download folder, not there yet.
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Fetched"\n')
        self.folder = os.path.join(self.env["HOME"], "Fetched")

    def files(self):
        if not os.path.isdir(self.folder):
            return {}
        out = {}
        for name in os.listdir(self.folder):
            with open(os.path.join(self.folder, name), "rb") as f:
                out[name] = f.read()
        return out


class DownloadTest(DownloadFolder):
    def test_same_name_twice_keeps_both(self):
        self.add_pages({"app/plotmark": PANEL})
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_err("saved a download to %s/plot.csv" % self.folder), live.err)
        live.click()
        self.assertTrue(live.wait_err("saved a download to %s/plot (1).csv" % self.folder), live.err)
        live.proc.terminate()
        live.finish()
        self.assertEqual(self.files(), {"plot.csv": PLOT.encode(), "plot (1).csv": PLOT.encode()})

    def test_attachment_saved_and_failed_download_leaves_nothing(self):
        report = b"quarterly numbers\n" * 1000
        self.add_pages({
            "app/plotmark": LINK % "/files/report.txt",
            "files/report.txt": report.decode(),
            "files/report.txt.headers": "Content-Disposition: attachment; filename=\"report.txt\"\n",
        })
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_err("saved a download to %s/report.txt" % self.folder), live.err)
        live.proc.terminate()
        live.finish()
        self.assertEqual(self.files(), {"report.txt": report})

        # The same download cut off halfway: nothing under its name, no temporary file left.
        os.remove(os.path.join(self.folder, "report.txt"))
        with open(os.path.join(self.pages, "files/report.txt.headers"), "a") as f:
            f.write("X-Test-Truncate: 5000\n")
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_err("download of report.txt failed"), live.err)
        live.proc.terminate()
        live.finish()
        self.assertEqual(self.files(), {})

    def test_exports_after_a_fetch_or_a_timer_are_saved_and_one_without_a_click_is_asked_about(self):
        self.add_pages({"app/plotmark": FOUR, "data.json": "{}"})
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        for name in ("now.txt", "timer.txt", "fetched.txt", "later.txt"):
            self.assertTrue(live.wait_err("saved a download to %s/%s" % (self.folder, name)), (name, live.err))
        live.proc.terminate()
        live.finish()
        self.assertEqual(self.files(), {n: n.encode() for n in ("now.txt", "timer.txt", "fetched.txt", "later.txt")})

        # The panel's own download with no click at all: the user is asked, and says yes.
        os.remove(os.path.join(self.pages, "app/plotmark"))
        self.add_pages({"app/plotmark": "<!doctype html>" + UNASKED})
        live = self.live(PANEL_URL, None, keep_open=True)
        self.assertTrue(live.wait_err("asking before saving notes.txt from app.quelt.io"), live.err)
        dialog = wait_for(lambda: x("xdotool", "search", "--onlyvisible", "--name", "^Save File\\?$").split())
        self.assertTrue(dialog, "no question")
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog[0]], check=False)
        subprocess.run(["xdotool", "key", "alt+s"], check=True)
        self.assertTrue(live.wait_err("saved a download to %s/notes.txt" % self.folder), live.err)
        live.proc.terminate()
        live.finish()
        self.assertEqual(self.files()["notes.txt"], b"overwritten")

    def test_refused_page_and_cross_origin_frame_write_nothing(self):
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "notes.txt"), "w") as f:
            f.write("mine")
        self.add_pages({
            "evil.example/app/plotmark": "<!doctype html>" + UNASKED,
            "app/plotmark": "<!doctype html><iframe src='https://evil.example/frame'></iframe>",
            "evil.example/frame": "<!doctype html>" + UNASKED,
        })
        wait = "await new Promise((r) => setTimeout(r, 2000)); return location.href;"
        for url in ("https://evil.example/app/plotmark", PANEL_URL):
            with self.subTest(url=url):
                run = self.run_page(url, wait)
                self.assertEqual(run.result(), url, run.lines)
                self.assertIn("refused download of blob:https://evil.example/", run.stderr)
                self.assertEqual(self.files(), {"notes.txt": b"mine"})


BIG = "x" * 600000  # at 100 kB/s, six seconds


class SlowDownloadTest(DownloadFolder):
    """A download that takes a while: its bar, its Cancel, and what is left when the shell ends
    before it does."""

    def setUp(self):
        super().setUp()
        self.add_pages({"app/plotmark": LINK % "/files/big.bin", "files/big.bin": BIG,
                        "files/big.bin.headers": "Content-Disposition: attachment; filename=\"big.bin\"\n"
                                                 "X-Test-Rate: 100000\n"})

    def start_download(self):
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.addCleanup(live.proc.kill)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(wait_for(lambda: any(n.endswith(".part") for n in self.names()), timeout=10), self.names())
        return live

    def names(self):
        return sorted(os.listdir(self.folder)) if os.path.isdir(self.folder) else []

    def test_cancel_on_the_bar_ends_the_download_and_leaves_nothing(self):
        live = self.start_download()
        time.sleep(1.5)  # the bar shows after half a second
        # Its Cancel button is at the right end of the bar, which is at the top of the window.
        width, _ = inner_size(live.window())
        live.click(width - 60, 26)
        self.assertTrue(live.wait_err("download of big.bin cancelled", timeout=10), live.err)
        self.assertTrue(wait_for(lambda: self.names() == [], timeout=5), self.names())
        live.proc.terminate()
        self.assertEqual(live.finish().rc, 0)

    def test_a_signal_removes_the_partial_files_and_the_next_start_what_a_crash_left(self):
        live = self.start_download()
        live.proc.send_signal(signal.SIGTERM)
        self.assertEqual(live.finish().rc, 0)
        self.assertEqual(self.names(), [])
        # A shell that was killed leaves its partial files; the next start removes them, and
        # only them.
        for name in (".big.bin.Ab12Cd.part", ".big.bin.Ab12Cd.part.wkdownload", ".notes.part"):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write("x")
        run = self.run_page(PANEL_URL, "return 1;")
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertIn("partial download files left in %s" % self.folder, run.stderr)
        self.assertTrue(wait_for(lambda: self.names() == [".notes.part"], timeout=5), self.names())


class FullFolderTest(DownloadFolder):
    """A download folder on a small file system: a download too big for it fails and says so,
    and leaves nothing behind."""

    def setUp(self):
        super().setUp()
        os.makedirs(self.folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", self.folder],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.folder])

    def test_a_full_disk_is_said(self):
        self.add_pages({"app/plotmark": LINK % "/files/big.bin", "files/big.bin": BIG,
                        "files/big.bin.headers": "Content-Disposition: attachment; filename=\"big.bin\"\n"})
        live = self.live(PANEL_URL, "report('ready'); return null;", keep_open=True)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        self.assertTrue(live.wait_err("download of big.bin failed: ", timeout=20), live.err)
        live.proc.terminate()
        run = live.finish()
        self.assertRegex(run.stderr, r"download of big.bin failed: .*(space|full)")
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()
