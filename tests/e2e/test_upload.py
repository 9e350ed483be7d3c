"""File upload through the file chooser while the web process is confined: a file that the
web process itself cannot see (it lies in the user's home) reaches the page once the user
picks it in the dialog, and the page reads it."""
import os
import subprocess
import unittest

from e2e import PANEL_URL, Live, ShellTestCase, wait_for, web_processes, x

# One big file input: a click anywhere opens the file chooser. The chosen file's name and
# text are reported, read both as text and through a FileReader.
PANEL = """<!doctype html><body style="margin:0">
<input type="file" id="f" style="position:fixed;inset:0;width:100%;height:100%">
<script>
  document.getElementById('f').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    const viaReader = await new Promise((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(r.result);
      r.onerror = () => resolve('error: ' + r.error);
      r.readAsText(file);
    });
    report({name: file.name, size: file.size, text: await file.text(), reader: viaReader});
  });
</script></body>"""

TEXT = "a file of the user's, chosen for the panel\n"


class UploadTest(ShellTestCase):
    def test_a_chosen_file_from_the_home_reaches_the_page(self):
        chosen = os.path.join(self.env["HOME"], "Documents", "for-the-panel.txt")
        os.makedirs(os.path.dirname(chosen))
        with open(chosen, "w") as f:
            f.write(TEXT)
        self.add_pages({"app/plotmark": PANEL})
        live = Live(self.start(self.host_args(PANEL_URL, "report('ready'); return null;", keep_open=True)))
        self.addCleanup(live.finish, 5)
        self.addCleanup(live.proc.terminate)
        self.assertTrue(live.wait_out("ready"), live.err)
        live.click()
        chooser = lambda: x("xdotool", "search", "--onlyvisible", "--pid", str(live.proc.pid), "--name",
                            "^Select File").split()
        self.assertTrue(wait_for(chooser, timeout=20), "no file chooser opened")
        # The path typed into the dialog's location field, then Return. The keys that come while
        # the field is still opening are lost, so the path goes in twice: the first time opens
        # the field, the second (over all of the first) is what it holds. Again if the page saw
        # no file.
        for _ in range(3):
            subprocess.run(["xdotool", "type", "--delay", "5", chosen], check=True, timeout=30)
            subprocess.run(["xdotool", "key", "ctrl+a"], check=True, timeout=10)
            subprocess.run(["xdotool", "type", "--delay", "5", chosen], check=True, timeout=30)
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
            if live.wait_out("name", timeout=5):
                break
        self.assertTrue(live.wait_out("name", timeout=1), (live.out, live.err))
        got = [v for v in live.out if isinstance(v, dict) and "name" in v][0]
        self.assertEqual(got, {"name": "for-the-panel.txt", "size": len(TEXT), "text": TEXT, "reader": TEXT})

        # The web process that read it cannot see the file itself.
        web = web_processes(live.proc.pid)
        self.assertTrue(web)
        for pid in web:
            self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, chosen)))


if __name__ == "__main__":
    unittest.main()
