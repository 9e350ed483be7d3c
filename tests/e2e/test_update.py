"""The self-update path through the real engine: the panel page streams a signed installer in
base64 chunks, follows the progress events, and hands over to it; the shell then exits while
the installer lives on. Installers are signed here with the test key pair that the build made
for the test host."""
import json
import math
import os
import stat
import subprocess
import time
import unittest

from e2e import BUILD, PANEL_URL, ShellTestCase, parse_lines, wait_for

SIGNING_KEY = os.environ.get("QUELT_E2E_UPDATE_KEY", os.path.join(BUILD, "tests", "e2e", "test-update.key"))
MIB = 1 << 20
PAGE = {"app/plotmark": "<!doctype html><body>panel</body>"}

# Page-side helpers: fetch a fixture from the page server and stream it, one separately
# encoded base64 chunk per call.
SEND = """
  const fetchBytes = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  const encode = (bytes) => {
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(bin);
  };
  const send = async (name, bytes, signature, chunk) => {
    const args = {filename: name, total: bytes.length};
    if (signature !== null) args.signature = signature;
    const begun = await __QUELT__.invoke('quelt_update_begin', args);
    const received = [];
    for (let off = 0; off < bytes.length; off += chunk)
      received.push(await __QUELT__.invoke('quelt_update_chunk', {data: encode(bytes.subarray(off, off + chunk))}));
    return {begun, received};
  };
  const outcome = (promise) => promise.then(ok => ({ok}), error => ({error: String(error)}));
"""


def sign(path, key=SIGNING_KEY):
    """The text of a minisign signature of the file at path."""
    sig = path + ".minisig"
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", sig], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
    with open(sig) as f:
        return f.read()


def read_text(path):
    with open(path) as f:
        return f.read()


def percent(received, total):
    return min(100, math.floor(received / total * 100 + 0.5))


def process_state(pid):
    """The state letter of a live process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


class UpdateTestCase(ShellTestCase):
    def setUp(self):
        super().setUp()
        self.add_pages(PAGE)
        self.update_dir = os.path.join(self.env["TMPDIR"], "quelt-update")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        # Fakes first on the search path; python3 for the page server stays reachable behind them.
        self.env["PATH"] = self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")

    def fixture(self, name, data):
        """Serves data at /updates/<name> and returns its path on disk."""
        path = os.path.join(self.pages, "updates", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def installer_script(self, tag, hold=False):
        """A small installer that records each start in ran-<tag>; with hold it stays alive
        until the test creates release-<tag> (30 s at most), then records that it finished."""
        marker = os.path.join(self.tmp, "ran-" + tag)
        release = os.path.join(self.tmp, "release-" + tag)
        wait = ('i=0; while [ ! -e "%s" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n'
                'echo finished >> "%s"\n' % (release, marker)) if hold else ""
        text = '#!/bin/sh\necho "started $$ $#" >> "%s"\n%s' % (marker, wait)
        return text.encode(), marker, release

    def run_until_exit(self, script, timeout=60):
        """Runs the test host on the panel page with the window kept open, so that only the
        shell itself can end it. Returns (rc, lines, seconds from the script's result to the
        exit)."""
        err_path = os.path.join(self.tmp, "stderr.txt")
        with open(err_path, "w") as err:
            p = subprocess.Popen(self.host_args(PANEL_URL, script, keep_open=True, timeout=timeout), env=self.env,
                                 stdout=subprocess.PIPE, stderr=err, text=True)
            lines, result_at = [], None
            for line in p.stdout:
                lines += parse_lines(line)
                if result_at is None and isinstance(lines[-1], dict) and "result" in lines[-1]:
                    result_at = time.monotonic()
            p.stdout.close()
            rc = p.wait(timeout=30)
        with open(err_path) as err:
            self.assertIsNotNone(result_at, (lines, err.read()))
        return rc, lines, time.monotonic() - result_at


class StreamedUpdateTest(UpdateTestCase):
    def test_signed_package_streams_with_progress_and_goes_to_xdg_open(self):
        name = "quelt-plotmark_2.0.0_amd64.deb"
        data = os.urandom(32 * MIB)
        signature = sign(self.fixture(name, data))
        record = os.path.join(self.tmp, "xdg-open.txt")
        fake = os.path.join(self.bin, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s.part" && mv "%s.part" "%s"\n' % (record, record, record))
        os.chmod(fake, 0o755)

        script = SEND + """
          const events = [];
          await __QUELT__.listen('quelt://update-progress', (e) => events.push(e.payload));
          const sent = await send(%s, await fetchBytes('/updates/' + %s), %s, %d);
          for (let i = 0; i < 200 && events.length < sent.received.length; i++) await new Promise(r => setTimeout(r, 50));
          report({sent, events});
          return await __QUELT__.invoke('quelt_update_install', {});""" % (
            json.dumps(name), json.dumps(name), json.dumps(signature), MIB)
        rc, lines, exit_after = self.run_until_exit(script)

        path = os.path.join(self.update_dir, name)
        reported = next(line for line in lines if isinstance(line, dict) and "sent" in line)
        chunks = range(1, 33)
        self.assertEqual(reported["sent"], {"begun": path, "received": [i * MIB for i in chunks]})
        self.assertEqual(reported["events"],
                         [{"received": i * MIB, "total": 32 * MIB, "percent": percent(i * MIB, 32 * MIB)}
                          for i in chunks])
        self.assertEqual(reported["events"][3]["percent"], 13)  # 12.5 rounds away from zero
        with open(path, "rb") as f:
            self.assertTrue(f.read() == data, "the download differs from the file sent")

        self.assertIn({"result": path}, lines)
        self.assertEqual(rc, 0, lines)
        self.assertLess(exit_after, 10)
        self.assertTrue(wait_for(lambda: os.path.exists(record)), "xdg-open was not started")
        self.assertEqual(read_text(record), path + "\n")


class HandOffTest(UpdateTestCase):
    def test_appimage_is_started_and_outlives_the_shell(self):
        name = "Quelt-plotmark-2.0.0-x86_64.AppImage"
        data, marker, release = self.installer_script("appimage", hold=True)
        signature = sign(self.fixture(name, data))
        script = SEND + """
          const sent = await send(%s, await fetchBytes('/updates/' + %s), %s, 64);
          const installed = await __QUELT__.invoke('quelt_update_install', {});
          // The shell keeps serving calls until it exits.
          const after = await outcome(__QUELT__.invoke('bench_noop', {}));
          return {sent, installed, after};""" % (json.dumps(name), json.dumps(name), json.dumps(signature))
        try:
            rc, lines, exit_after = self.run_until_exit(script)
            path = os.path.join(self.update_dir, name)
            received = [min(off + 64, len(data)) for off in range(0, len(data), 64)]
            self.assertIn({"result": {"sent": {"begun": path, "received": received}, "installed": path,
                                      "after": {"ok": None}}}, lines)
            self.assertEqual(rc, 0, lines)
            self.assertLess(exit_after, 10)
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)

            self.assertTrue(wait_for(lambda: os.path.exists(marker)), "the AppImage did not start")
            started = read_text(marker).split()
            self.assertEqual(started[0], "started")
            self.assertEqual(started[2], "0")  # no arguments
            pid = int(started[1])
            self.assertNotIn(process_state(pid), (None, "Z"), "the AppImage ended with the shell")
        finally:
            open(release, "w").close()
        self.assertTrue(wait_for(lambda: "finished" in read_text(marker), timeout=20))


class RefusedInstallTest(UpdateTestCase):
    def test_refused_installers_start_nothing_and_the_shell_keeps_running(self):
        other_pub, other_key = os.path.join(self.tmp, "other.pub"), os.path.join(self.tmp, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", other_pub, "-s", other_key], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
        cases = []  # (installer name, signature text or None, expected error)

        data, _, _ = self.installer_script("unsigned")
        self.fixture("Unsigned.AppImage", data)
        cases.append(("Unsigned.AppImage", None, "unsigned installer"))

        data, _, _ = self.installer_script("tampered")
        signature = sign(self.fixture("Tampered.AppImage", data))
        self.fixture("Tampered.AppImage", data.replace(b"started", b"STARTED"))
        cases.append(("Tampered.AppImage", signature, "bad signature"))

        data, _, _ = self.installer_script("otherkey")
        cases.append(("OtherKey.AppImage", sign(self.fixture("OtherKey.AppImage", data), key=other_key),
                      "bad signature"))

        # Signed, but downloads are never made executable except for an AppImage.
        data, _, _ = self.installer_script("exe")
        cases.append(("Setup.exe", sign(self.fixture("Setup.exe", data)), "Permission denied (os error 13)"))

        script = SEND + """
          const cases = %s;
          const out = {};
          for (const [name, signature] of cases) {
            await send(name, await fetchBytes('/updates/' + name), signature, 16);
            out[name] = await outcome(__QUELT__.invoke('quelt_update_install', {}));
          }
          // Longer than the hand-off delay: a shell that had started its exit would be gone.
          await new Promise(r => setTimeout(r, 2000));
          out.next = await outcome(__QUELT__.invoke('quelt_update_begin', {filename: 'next.deb'}));
          return out;""" % json.dumps([[name, sig] for name, sig, _ in cases])
        run = self.run_page(PANEL_URL, script)

        expected = {name: {"error": error} for name, _, error in cases}
        expected["next"] = {"ok": os.path.join(self.update_dir, "next.deb")}
        self.assertEqual(run.result(), expected, run.lines)
        self.assertEqual(run.rc, 0, run.stderr)
        for tag in ("unsigned", "tampered", "otherkey", "exe"):
            self.assertFalse(os.path.exists(os.path.join(self.tmp, "ran-" + tag)), tag)
        for name, _, _ in cases:
            mode = os.stat(os.path.join(self.update_dir, name)).st_mode
            self.assertEqual(mode & 0o111, 0, name)


class FirstPageTest(UpdateTestCase):
    def test_first_page_finds_the_update_slot(self):
        self.add_pages({"app/plotmark": """<!doctype html><html><head><script>
          const outcome = (p) => p.then(ok => ({ok}), error => ({error: String(error)}));
          window.early = Promise.all([outcome(__QUELT__.invoke('quelt_update_chunk', {data: 'QUJD'})),
                                      outcome(__QUELT__.invoke('quelt_update_install', {}))]);
          </script></head><body>panel</body></html>"""})
        run = self.run_page(PANEL_URL, "return await window.early;")
        self.assertEqual(run.result(), [{"error": "no download in progress"}] * 2, run.lines)
        self.assertFalse(os.path.exists(self.update_dir))


if __name__ == "__main__":
    unittest.main()
