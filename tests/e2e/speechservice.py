"""A private speech service for the end-to-end tests: a PulseAudio server with one null sink
and a speech-dispatcher that speaks through espeak-ng into it, both in a temporary directory,
reachable only through the variables of `PrivateSpeech.client_env()`. Audio sent to the sink
is recorded from its monitor with `Recording`, and measured with sox.

Works as root and as a normal user; touches neither the user's own sound server nor their
speech-dispatcher. Run this file directly to get a service for trying things by hand:
    python3 speechservice.py     (prints the client variables, stops on Enter)
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

RATE = 16000
SINK = "quelt_test_sink"
MODULE_DIR = "/usr/lib/speech-dispatcher-modules"
ESPEAK_MODULE = "sd_espeak-ng"
TOOLS = ("pulseaudio", "pactl", "pacat", "parec", "speech-dispatcher", "spd-say", "sox")
# A sample louder than this (of 32767) counts as sound.
LOUD = 1000


def missing_parts():
    """What this machine lacks to run the service: program names and module paths."""
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if not os.access(os.path.join(MODULE_DIR, ESPEAK_MODULE), os.X_OK):
        missing.append(os.path.join(MODULE_DIR, ESPEAK_MODULE))
    if not os.path.isdir("/etc/speech-dispatcher"):
        missing.append("/etc/speech-dispatcher")
    return missing


def _stop(proc, grace=5):
    """Ends a process started in its own session: first the process alone, so that it can
    end its own children, then whatever is left of its process group."""
    if proc is None:
        return
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait(timeout=grace)


def _wait_until(check, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise RuntimeError("the private speech service did not start: " + what)


class PrivateSpeech:
    """Starts the sound server, a silent keep-alive stream and the speech server; `close()`
    stops all three. Use as a context manager.

    With on_demand, the speech server is not started: the first client starts it, as a
    desktop's speech-dispatcher is started on demand, through the client library's own
    autospawn (its `--spawn` run, with this service's configuration). That server ends one
    second after its last client has gone, where a desktop's waits five: the same end, sooner."""

    def __init__(self, on_demand=False):
        self.on_demand = on_demand
        self.dir = tempfile.mkdtemp(prefix="quelt-speech-")
        self.procs = []
        self.pulse_socket = os.path.join(self.dir, "pulse.sock")
        self.speechd_socket = os.path.join(self.dir, "speechd.sock")
        home = os.path.join(self.dir, "home")
        runtime = os.path.join(self.dir, "run")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        # Servers get a home and runtime directory of their own, no display and no message
        # bus: nothing of theirs can reach or start anything outside this directory.
        self.server_env = {k: v for k, v in os.environ.items()
                           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "SPEECHD_ADDRESS")}
        self.server_env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime,
                                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.dir, "no-bus")})
        self.server_env.update(self.client_env())

    def client_env(self):
        """The variables that point speech-dispatcher and PulseAudio clients at this service.
        `SPEECHD_CMD` stops spd-say from starting a server of its own when it cannot connect,
        or, on demand, starts this service's server."""
        return {"PULSE_SERVER": "unix:" + self.pulse_socket,
                "SPEECHD_ADDRESS": "unix_socket:" + self.speechd_socket,
                "SPEECHD_CMD": os.path.join(self.dir, "spawn-speechd") if self.on_demand else "/bin/false"}

    def _spawn(self, args, log):
        out = open(os.path.join(self.dir, log), "wb")
        try:
            p = subprocess.Popen(args, env=self.server_env, stdin=subprocess.DEVNULL, stdout=out,
                                 stderr=subprocess.STDOUT, start_new_session=True, cwd=self.dir)
        finally:
            out.close()
        self.procs.append(p)
        return p

    def _run(self, args):
        return subprocess.run(args, env=self.server_env, capture_output=True, text=True, timeout=10)

    def start(self):
        script = os.path.join(self.dir, "pulse.pa")
        with open(script, "w") as f:
            f.write(f"load-module module-native-protocol-unix auth-anonymous=1 socket={self.pulse_socket}\n"
                    f"load-module module-null-sink sink_name={SINK} rate={RATE} channels=1\n"
                    f"set-default-sink {SINK}\n")
        pulse = self._spawn(["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-F", script,
                             "--use-pid-file=no", "--disable-shm=yes", "--realtime=no", "--log-target=stderr"],
                            "pulseaudio.log")
        _wait_until(lambda: pulse.poll() is None and self._run(["pactl", "info"]).returncode == 0, 15,
                    "pulseaudio: " + self.log("pulseaudio.log"))
        # An idle null sink renders in large blocks; a silent low-latency stream keeps it
        # rendering in real time, so a recording holds the audio as it is played.
        self._spawn(["pacat", "--playback", "--raw", "--latency-msec=20", f"--rate={RATE}", "--channels=1",
                     "--format=s16le", "/dev/zero"], "pacat.log")

        conf = os.path.join(self.dir, "speechd")
        shutil.copytree("/etc/speech-dispatcher", conf, symlinks=True)
        logs = os.path.join(self.dir, "speechd-logs")
        os.makedirs(logs)
        with open(os.path.join(conf, "speechd.conf"), "a") as f:
            f.write('\nCommunicationMethod "unix_socket"\n'
                    f'SocketPath "{self.speechd_socket}"\n'
                    'AudioOutputMethod "pulse"\n'
                    f'AddModule "espeak-ng" "{ESPEAK_MODULE}" "espeak-ng.conf"\n'
                    'DefaultModule espeak-ng\n'
                    f'LogDir "{logs}"\n')
        server = ["speech-dispatcher", "-C", conf, "-P", os.path.join(self.dir, "speechd.pid"), "-L", logs]
        if self.on_demand:
            # Run by the client library with "--spawn" and the socket: the server forks into
            # the background, in this service's environment, and is stopped by close().
            spawn = os.path.join(self.dir, "spawn-speechd")
            with open(spawn, "w") as f:
                f.write("#!/bin/sh\nexec env -i %s %s -t 1 \"$@\"\n" % (
                    " ".join(shlex.quote("%s=%s" % kv) for kv in self.server_env.items()),
                    " ".join(shlex.quote(a) for a in server)))
            os.chmod(spawn, 0o755)
            return self
        speechd = self._spawn(server[:1] + ["-s", "-t", "0"] + server[1:], "speechd.log")
        # Ready when the espeak-ng module is loaded: without it the server would fall back to
        # a module that plays a recorded message whatever is asked.
        _wait_until(lambda: speechd.poll() is None and "espeak-ng" in self._run(["spd-say", "-O"]).stdout.split(),
                    15, "speech-dispatcher: " + self.log("speechd.log"))
        return self

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def record(self, name):
        """Starts recording what the sink plays into the file name in the service directory."""
        return Recording(self, os.path.join(self.dir, name))

    def close(self):
        for p in reversed(self.procs):
            _stop(p)
        self.procs = []
        if self.on_demand:  # the server that a client started, if one did
            try:
                with open(os.path.join(self.dir, "speechd.pid")) as f:
                    pid = int(f.read().strip())
                with open("/proc/%d/comm" % pid) as f:
                    if f.read().strip() == "speech-dispatch":
                        os.kill(pid, signal.SIGKILL)
            except (OSError, ValueError):
                pass
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()


class Recording:
    """Raw 16-bit mono samples from the sink's monitor, written to a file as they play."""

    def __init__(self, service, path):
        self.path = path
        self.proc = service._spawn(["parec", "-d", SINK + ".monitor", "--raw", f"--rate={RATE}", "--channels=1",
                                    "--format=s16le", "--latency-msec=20", path],
                                   os.path.basename(path) + ".log")
        self.service = service
        self._read = 0
        self._blocks = []

    def _levels(self):
        """Whether each 10 ms block recorded so far holds sound."""
        block = RATE // 100 * 2
        try:
            with open(self.path, "rb") as f:
                f.seek(self._read)
                data = f.read()
        except FileNotFoundError:
            return self._blocks
        whole = len(data) // block * block
        samples = memoryview(data[:whole]).cast("h")
        n = block // 2
        self._blocks += [max(map(abs, samples[i:i + n])) > LOUD for i in range(0, len(samples), n)]
        self._read += whole
        return self._blocks

    def wait_sound(self, timeout, then=0.0):
        """Waits until the recording holds sound followed by `then` seconds more of audio;
        True when it does within timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            levels = self._levels()
            if True in levels and (len(levels) - levels.index(True)) / 100 >= then:
                return True
            time.sleep(0.05)
        return False

    def wait_quiet(self, quiet, timeout):
        """Waits until the recording ends in `quiet` seconds without sound after some sound;
        True when it does within timeout seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            levels = self._levels()
            if True in levels and levels[::-1].index(True) / 100 >= quiet:
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        _stop(self.proc)
        self.service.procs.remove(self.proc)

    def sox_input(self):
        return ["-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16", "-c", "1", self.path]

    def sound_span(self):
        """Seconds from the first to the last sound, as sox's silence effect finds them."""
        trimmed = self.path + ".span.wav"
        edge = ["silence", "1", "0.01", "3%"]
        subprocess.run(["sox", *self.sox_input(), trimmed, *edge, "reverse", *edge, "reverse"],
                       check=True, capture_output=True, timeout=30)
        out = subprocess.run(["soxi", "-D", trimmed], check=True, capture_output=True, text=True, timeout=30)
        return float(out.stdout.strip() or 0)

    def stat(self):
        """sox's `stat` figures of the whole recording, by name."""
        out = subprocess.run(["sox", *self.sox_input(), "-n", "stat"], check=True, capture_output=True,
                             text=True, timeout=30).stderr
        figures = {}
        for line in out.splitlines():
            name, _, value = line.partition(":")
            try:
                figures[name.strip()] = float(value)
            except ValueError:
                pass
        return figures


if __name__ == "__main__":
    with PrivateSpeech() as s:
        for k, v in s.client_env().items():
            print(f"export {k}={v}")
        print(f"# sink: {SINK}; directory: {s.dir}. Enter stops the service.", flush=True)
        sys.stdin.readline()
