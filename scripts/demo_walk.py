#!/usr/bin/env python3
"""Walks the demo panel of the demo shell through speech, ping and update by script, under
the current display (start it through scripts/with-display.sh), saving a screenshot of each
step. Exits 0 only when every step showed what it should.

The walk runs the demo build's test host on the demo panel (panel URL "") with a script that
clicks through the page. At each checkpoint the script reports what the page shows and waits
until this walk has taken its screenshot: the walk then puts that screenshot, a PNG, where the
page can load it as an image (the test host's page server), which lets the script go on.
Speech goes to a stand-in spd-say on the search path that records what it is asked to say.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

INSTALLER_TITLE = "Quelt-plotmark demo update"
SPOKEN = "Hello from the demo walk"
IDENTITY = {"info-name": "Quelt-plotmark", "info-version": "1.0.0",
            "info-identifier": "io.quelt.desktop.plotmark"}

PAGE_SCRIPT = r"""
const $ = (id) => document.getElementById(id);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(ok, what, ms = 20000) {
  const start = Date.now();
  while (!ok()) {
    if (Date.now() - start > ms) throw 'gave up waiting for ' + what;
    await pause(50);
  }
}
function shown(id) { return { state: $(id).dataset.state, text: $(id).textContent, title: $(id).title }; }
function imageLoads(src) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = src;
  });
}
let n = 0;
async function checkpoint(name, what) {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  report({ checkpoint: name, shows: what });
  const start = Date.now();
  while (!(await imageLoads('https://app.quelt.io/walk/' + name + '.png?' + (n++)))) {
    if (Date.now() - start > 60000) throw 'no screenshot of ' + name;
    await pause(100);
  }
}

await until(() => ['info-name', 'info-version', 'info-identifier', 'info-size']
  .every((id) => $(id).dataset.state !== 'loading'), 'the application facts');
const facts = {};
for (const id of ['info-name', 'info-version', 'info-identifier', 'info-size']) facts[id] = shown(id);
facts['desktop-flag'] = $('desktop-flag').textContent;
await checkpoint('start', facts);

$('speak-text').value = SPOKEN;
$('speak-lang').value = 'en-US';
$('speak-rate').value = '1.3';
$('speak-rate').dispatchEvent(new Event('input'));
$('btn-speak').click();
await checkpoint('speak', { status: shown('tts-status'), rate: $('speak-rate-value').textContent });

$('btn-ping').click();
await until(() => $('pong-status').dataset.state !== 'waiting', 'the ping to settle');
await checkpoint('ping', { pong: shown('pong-status') });

let seen = 0;
await __QUELT__.listen('quelt://update-progress', () => { seen++; });
$('btn-update').click();
await until(() => ['started', 'failed'].includes($('update-status').dataset.state), 'the update to settle');
report({ update: shown('update-status'), percent: $('update-bar').parentElement.dataset.percent, events: seen });
return 'walked';
""".replace("SPOKEN", json.dumps(SPOKEN))


class Walk:
    def __init__(self, build, assets, out):
        self.build = build
        self.assets = assets
        self.out = out
        self.failures = []
        self.shots = []
        self.tmp = tempfile.mkdtemp(prefix="quelt-demo-walk-")
        self.pages = os.path.join(self.tmp, "pages")
        os.makedirs(os.path.join(self.pages, "walk"))
        self.env = dict(os.environ)
        for d in ("home", "data", "cache", "config", "tmp", "bin"):
            os.makedirs(os.path.join(self.tmp, d))
        self.env.update(HOME=os.path.join(self.tmp, "home"), XDG_DATA_HOME=os.path.join(self.tmp, "data"),
                        XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "config"), TMPDIR=os.path.join(self.tmp, "tmp"),
                        NO_AT_BRIDGE="1",
                        # Under Xvfb a composited web view is drawn where a screenshot of the
                        # screen cannot see it.
                        WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.spoken_log = os.path.join(self.tmp, "spd-say.log")
        fake = os.path.join(self.tmp, "bin", "spd-say")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % self.spoken_log)
        os.chmod(fake, 0o755)
        self.env["PATH"] = os.path.join(self.tmp, "bin") + os.pathsep + self.env.get("PATH", "")

    def check(self, ok, what):
        print(("  ok    " if ok else "  FAIL  ") + what, flush=True)
        if not ok:
            self.failures.append(what)

    def screenshot(self, name, painted=False):
        """A PNG of the whole screen. painted: taken again (for a while) as long as the screen
        below the title bars is one flat colour, i.e. the page has not been drawn yet."""
        path = os.path.join(self.out, name + ".png")
        deadline = time.time() + 10
        while True:
            r = subprocess.run(["import", "-window", "root", path], capture_output=True, text=True, timeout=60)
            if r.returncode != 0:
                self.check(False, "screenshot %s: %s" % (name, r.stderr.strip()))
                return None
            if not painted or time.time() > deadline:
                break
            colours = subprocess.run(["convert", path, "-crop", "100%x90%+0+60", "+repage", "-format", "%k", "info:"],
                                     capture_output=True, text=True, timeout=60).stdout.strip()
            if colours != "1":
                break
            time.sleep(0.2)
        self.shots.append(path)
        return path

    def release(self, name, shot):
        """Lets the page go on past checkpoint name."""
        target = os.path.join(self.pages, "walk", name + ".png")
        if shot:
            shutil.copyfile(shot, target + ".part")
        else:
            subprocess.run(["convert", "-size", "1x1", "xc:white", target + ".part"], check=False)
        os.replace(target + ".part", target)

    def spoken(self):
        try:
            with open(self.spoken_log) as f:
                return f.read()
        except OSError:
            return ""

    def on_checkpoint(self, name, shows, number):
        if name == "start":
            for key, expected in IDENTITY.items():
                fact = shows.get(key, {})
                self.check(fact.get("text") == expected or fact.get("state") == "unavailable",
                           "%s shows %r or 'unavailable': %r (%s)" % (key, expected, fact.get("text"), fact.get("title")))
            size = shows.get("info-size", {})
            self.check(bool(re.fullmatch(r"\d+ × \d+", size.get("text", ""))) or size.get("state") == "unavailable",
                       "window size shown or 'unavailable': %r (%s)" % (size.get("text"), size.get("title")))
            self.check(shows.get("desktop-flag") == "window.__QUELT_DESKTOP__ = true",
                       "desktop flag: %r" % shows.get("desktop-flag"))
        elif name == "speak":
            deadline = time.time() + 20
            while SPOKEN not in self.spoken() and time.time() < deadline:
                time.sleep(0.1)
            self.check(shows["status"]["state"] == "sent", "speak status: %r" % shows["status"]["text"])
            self.check(SPOKEN in self.spoken(), "spd-say received the text (its calls: %r)" % self.spoken().splitlines())
        elif name == "ping":
            self.check(shows["pong"]["state"] == "pong", "ping answered: %r" % shows["pong"]["text"])
        return self.screenshot("%d-%s" % (number, name), painted=True)

    def installer_window(self):
        r = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--name", INSTALLER_TITLE],
                           capture_output=True, text=True, timeout=30)
        ids = r.stdout.split()
        return ids[-1] if ids else None

    def run(self):
        os.makedirs(self.out, exist_ok=True)
        for old in os.listdir(self.out):
            if old.endswith(".png"):
                os.remove(os.path.join(self.out, old))
        script = os.path.join(self.tmp, "walk.js")
        with open(script, "w") as f:
            f.write(PAGE_SCRIPT)
        args = [os.path.join(self.build, "quelt-testhost"), "--pages", self.pages, "--url", "", "--script", script,
                "--keep-open", "--timeout", "180"]
        print("walking the demo panel: " + " ".join(args), flush=True)
        host = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        stderr = []
        threading.Thread(target=lambda: stderr.extend(host.stderr), daemon=True).start()
        number = 0
        update = None
        update_seen_at = None
        result = None
        for line in host.stdout:
            try:
                msg = json.loads(line)
            except ValueError:
                print("  page: " + line.rstrip(), flush=True)
                continue
            if "checkpoint" in msg:
                number += 1
                shot = self.on_checkpoint(msg["checkpoint"], msg["shows"], number)
                self.release(msg["checkpoint"], shot)
            elif "update" in msg:
                update_seen_at = time.monotonic()
                update = msg
                number += 1
                self.screenshot("%d-update" % number)
                if msg["update"]["state"] != "started":
                    host.terminate()  # nothing will close the shell now
            elif "result" in msg or "error" in msg or "timeout" in msg:
                result = msg
            else:
                print("  page: " + line.rstrip(), flush=True)
        rc = host.wait(timeout=60)
        exited_after = time.monotonic() - update_seen_at if update_seen_at else None

        self.check(result == {"result": "walked"}, "the walk script finished: %r" % result)
        if update:
            self.check(update["update"]["state"] == "started", "update status: %r" % update["update"]["text"])
            self.check(update["percent"] == "100", "progress reached 100 %%: %r" % update["percent"])
            self.check(update["events"] >= 2, "progress events: %d" % update["events"])
        else:
            self.check(False, "the update step reported nothing")
        self.check(rc == 0, "the shell exited with status %d%s" % (
            rc, "" if exited_after is None else ", %.2f s after the update step reported" % exited_after))
        downloaded = os.path.join(self.env["TMPDIR"], "quelt-update", "QueltDemoUpdate.AppImage")
        with open(os.path.join(self.assets, "QueltDemoUpdate.AppImage"), "rb") as f:
            bundled = f.read()
        try:
            with open(downloaded, "rb") as f:
                same = f.read() == bundled
        except OSError:
            same = False
        self.check(same, "the download in %s is the bundled installer" % downloaded)

        deadline = time.time() + (30 if update and update["update"]["state"] == "started" else 0)
        wid = self.installer_window()
        while wid is None and time.time() < deadline:
            time.sleep(0.2)
            wid = self.installer_window()
        self.check(wid is not None, "the demo installer's window is visible")
        if wid is not None:
            time.sleep(0.5)  # let the installer's window draw before the last screenshot
        self.screenshot("%d-installer" % (number + 1), painted=wid is not None)
        if wid is not None:
            pid = subprocess.run(["xdotool", "getwindowpid", wid], capture_output=True, text=True).stdout.strip()
            if pid.isdigit():
                os.kill(int(pid), 15)
        if self.failures:
            sys.stderr.write("".join(stderr[-40:]))
        shutil.rmtree(self.tmp, ignore_errors=True)

        print("screenshots:")
        for shot in self.shots:
            print("  " + shot)
        if self.failures:
            print("demo walk FAILED: %d check(s)" % len(self.failures))
            return 1
        print("demo walk passed")
        return 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", required=True, help="the demo shell's build directory")
    p.add_argument("--out", required=True, help="where the screenshots go")
    args = p.parse_args()
    cache = open(os.path.join(args.build, "CMakeCache.txt")).read()
    assets = re.search(r"^QUELT_ASSET_DIR:PATH=(.*)$", cache, re.M).group(1)
    return Walk(args.build, assets, args.out).run()


if __name__ == "__main__":
    sys.exit(main())
