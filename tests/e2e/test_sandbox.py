"""The web process sandbox: the engine's web process of the running shell is confined, and
where the sandbox cannot start the shell says so in one line and runs without it (or, built to
require it, stops)."""
import ctypes
import os
import re
import shutil
import socket
import stat
import subprocess
import time
import unittest

from e2e import (PANEL_URL, SHELL, ShellTestCase, descendants, program_of, start_session_bus, stop_process,
                 wait_for, web_processes, windows_of)

PAGE = "<!doctype html><title>sandbox</title><body>sandbox</body>"
UNAVAILABLE = "web process sandbox unavailable: "
# What bwrap says where the kernel allows no unprivileged user namespaces.
REFUSAL = ("bwrap: No permissions to create new namespace, likely because the kernel does not allow "
           "non-privileged user namespaces.")


def mount_namespace(pid):
    return os.readlink("/proc/%d/ns/mnt" % pid)


class ConfinementTest(ShellTestCase):
    def test_web_process_has_its_own_file_system_without_the_home(self):
        secret = os.path.join(self.env["HOME"], "secret.txt")
        with open(secret, "w") as f:
            f.write("not for web pages")
        # The shipped program; its web process starts as the window begins loading the panel.
        shell = self.start([SHELL])
        self.addCleanup(stop_process, shell)
        web = wait_for(lambda: web_processes(shell.pid), timeout=20)
        self.assertTrue(web, "no web process under the shell")
        self.assertIn("bwrap", [program_of(p) for p in descendants(shell.pid)])
        for pid in web:
            self.assertNotEqual(mount_namespace(pid), mount_namespace(shell.pid))
            self.assertTrue(os.path.exists("/proc/%d/root%s" % (shell.pid, secret)))
            self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, secret)))
            self.assertFalse(os.path.exists("/proc/%d/root%s" % (pid, self.env["HOME"])))
        shell.terminate()
        _, err = shell.communicate(timeout=30)
        self.assertNotIn(UNAVAILABLE, err)

    def test_the_sockets_it_can_reach_are_the_ones_the_engine_binds(self):
        # The engine's web process (GTK 3) opens the X display when it starts, so the engine
        # binds the display's socket; the shell cannot take it away (the process then fails to
        # start). Everything else it reaches is the engine's D-Bus proxies and the accessibility
        # bus. Its network namespace is its own, so the display's abstract socket is out of reach.
        shell = self.start([SHELL])
        self.addCleanup(stop_process, shell)
        web = wait_for(lambda: web_processes(shell.pid), timeout=20)
        self.assertTrue(web, "no web process under the shell")
        time.sleep(1)
        pid = web[0]
        root = "/proc/%d/root" % pid
        found = set()
        for top in ("/tmp", "/run", "/var/run", "/dev/shm", "/home", "/root", self.env["HOME"]):
            for folder, _, names in os.walk(root + top):
                for name in names:
                    path = os.path.join(folder, name)
                    try:
                        if stat.S_ISSOCK(os.lstat(path).st_mode):
                            found.add(path[len(root):])
                    except OSError:
                        pass
        cache = self.env["XDG_CACHE_HOME"]  # the runtime folder of a session without one
        display = os.environ["DISPLAY"].lstrip(":").split(".")[0]
        kinds = {"/tmp/.X11-unix/X" + display: "the X display", cache + "/at-spi/bus": "the accessibility bus",
                 cache + "/webkitgtk/at-spi-bus": "the engine's accessibility socket"}

        def kind(path):
            proxy = re.fullmatch(re.escape(cache) + r"/webkitgtk/(bus|a11y)-proxy-\w+", path)
            if proxy:
                return {"bus": "the session bus proxy", "a11y": "the accessibility bus proxy"}[proxy.group(1)]
            return kinds.get(path, path)
        self.assertEqual(sorted(kind(p) for p in found),
                         ["the X display", "the accessibility bus", "the accessibility bus proxy",
                          "the engine's accessibility socket", "the session bus proxy"], found)
        self.assertNotEqual(os.readlink("/proc/%d/ns/net" % pid), os.readlink("/proc/%d/ns/net" % shell.pid))
        # The display's socket answers: a page that takes over the web process can talk to the
        # X server, as the README says.
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as x_socket:
            x_socket.connect(root + "/tmp/.X11-unix/X" + display)
        env = dict(item.split(b"=", 1) for item in open("/proc/%d/environ" % pid, "rb").read().split(b"\0") if b"=" in item)
        self.assertNotIn(b"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", env)

    def test_pages_load_and_call_the_shell_with_no_warning(self):
        self.add_pages({"app.quelt.io/app/plotmark": PAGE})
        run = self.run_page(PANEL_URL, "return await __QUELT__.app.name();")
        self.assertEqual(run.result(), "Quelt-plotmark", run.stderr[-2000:])
        self.assertNotIn(UNAVAILABLE, run.stderr)


# unshare(2) and mount(2) in the child before it runs the test host: a mount namespace of its
# own in which /usr/bin/bwrap is another program. Root only.
CLONE_NEWNS = 0x00020000
MS_BIND, MS_REC, MS_PRIVATE = 4096, 16384, 1 << 18


def with_bwrap_replaced_by(fake):
    libc = ctypes.CDLL(None, use_errno=True)

    def setup():
        if libc.unshare(CLONE_NEWNS) != 0:
            os._exit(90)
        if libc.mount(None, b"/", None, MS_REC | MS_PRIVATE, None) != 0:
            os._exit(91)
        if libc.mount(fake.encode(), b"/usr/bin/bwrap", None, MS_BIND, None) != 0:
            os._exit(92)
    return setup


@unittest.skipUnless(os.geteuid() == 0 and os.path.exists("/usr/bin/bwrap"), "needs root to replace bwrap")
class UnavailableTest(ShellTestCase):
    """bwrap refuses, as it does where the kernel allows no user namespaces."""

    def setUp(self):
        super().setUp()
        self.add_pages({"app.quelt.io/app/plotmark": PAGE})
        self.fake = os.path.join(self.tmp, "bwrap")
        with open(self.fake, "w") as f:
            f.write("#!/bin/sh\necho '%s' >&2\nexit 1\n" % REFUSAL)
        os.chmod(self.fake, 0o755)

    def run_host(self, *extra, script="return await __QUELT__.app.name();"):
        args = self.host_args(PANEL_URL, script, require_sandbox=False) + list(extra)
        proc = subprocess.Popen(args, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                preexec_fn=with_bwrap_replaced_by(self.fake))
        seen = []
        while proc.poll() is None:
            seen += windows_of(proc.pid)
            time.sleep(0.05)
        out, err = proc.communicate()
        return proc.returncode, out, err, seen

    def test_warns_once_and_runs_without_it(self):
        # The page stays a second, so a loaded machine still sees its window before it exits.
        rc, out, err, seen = self.run_host(
            script="await new Promise((r) => setTimeout(r, 1000)); return await __QUELT__.app.name();")
        self.assertEqual(rc, 0, err[-2000:])
        self.assertIn('{"result":"Quelt-plotmark"}', out)
        self.assertTrue(seen, "no window")
        lines = [l for l in err.splitlines() if l.startswith(UNAVAILABLE)]
        self.assertEqual(lines, [UNAVAILABLE + REFUSAL])

    def test_required_sandbox_stops_before_any_window(self):
        rc, out, err, seen = self.run_host("--require-sandbox")
        self.assertEqual(rc, 1)
        self.assertEqual(err, UNAVAILABLE + REFUSAL + "\n")
        self.assertEqual(seen, [])


class StaleAccessibilityBusTest(ShellTestCase):
    """A session whose accessibility bus outlived its socket's folder: without a runtime
    directory the bus puts its socket in the user's cache folder, which may be cleared while
    the session runs. The engine would mount that folder into its D-Bus proxy's sandbox and
    abort when it is gone."""

    def test_falls_back_instead_of_dying(self):
        self.add_pages({"app.quelt.io/app/plotmark": PAGE})
        env = dict(self.env)
        env.pop("XDG_RUNTIME_DIR", None)
        env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cleared-cache")
        os.makedirs(env["XDG_CACHE_HOME"])
        stop_process(self.bus)
        self.bus, env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(env)
        p = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                            "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True, timeout=30)
        address = p.stdout.strip()
        folder = os.path.join(env["XDG_CACHE_HOME"], "at-spi")
        self.assertIn("path=" + folder + "/", address)
        shutil.rmtree(folder)

        self.env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
        run = self.run_page(PANEL_URL, "return await __QUELT__.app.name();", require_sandbox=False)
        self.assertEqual(run.rc, 0, run.stderr[-2000:])
        self.assertEqual(run.result(), "Quelt-plotmark")
        self.assertIn(UNAVAILABLE + "the folder %s of the accessibility bus socket is missing" % folder,
                      run.stderr.splitlines())


if __name__ == "__main__":
    unittest.main()
