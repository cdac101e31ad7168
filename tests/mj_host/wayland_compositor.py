"""Private headless Wayland compositors for the tests: sway, phoc for the
virtual pointer, and cage, a kiosk that offers an idle inhibitor but no
layer shell and no virtual pointer (its one application a sleep; it will
not start without Xwayland installed, though it never runs it here).

Each runs on wlroots' headless back end with the pixman renderer and no
input devices, in a runtime directory of its own (mode 0700), which it
owns. sway refuses to run as root, so a root test runs them as nobody
(setpriv); a client (mj_host, the witness), whoever it is, reaches the
compositor through WAYLAND_DISPLAY set to its socket's full path.

    with compositor("sway") as c:
        env = c.client_env()       # WAYLAND_DISPLAY and nothing of a desktop
        ...
        c.kill()                   # the compositor gone mid-run

MissingCompositor is raised where the program is not installed, with the
reason naming its package; CompositorFailed where it does not start.
"""

import contextlib
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

START_LIMIT_S = 20  # ready in tens of milliseconds on an idle machine

CONFIGS = {
    # No Xwayland (its start would take seconds and a display number),
    # and nothing else: no bar, no idle daemon of the config's own.
    "sway": ("config", "xwayland disable\n"),
    "phoc": ("phoc.ini", "[core]\nxwayland=false\n"),
    "cage": (None, None),
}

PACKAGES = {"sway": "sway", "phoc": "phoc", "cage": "cage"}


class MissingCompositor(Exception):
    pass


class CompositorFailed(Exception):
    pass


class Compositor:
    def __init__(self, kind, runtime, process, log_path):
        self.kind = kind
        self.runtime = runtime
        self.process = process
        self.log_path = log_path
        self.socket = None

    def client_env(self, base=None):
        """An environment in which the compositor is the session's: its
        socket in WAYLAND_DISPLAY, no X display, no session bus unless the
        caller adds one, no desktop named."""
        env = {k: v for k, v in (base or os.environ).items()
               if k not in ("DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP",
                            "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_SOCKET")}
        env["WAYLAND_DISPLAY"] = self.socket
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
        return env

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def kill(self):
        """Ends the compositor at once, as a crash would."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait()

    def alive(self):
        return self.process.poll() is None


def _wait_for_socket(c):
    deadline = time.monotonic() + START_LIMIT_S
    while time.monotonic() < deadline:
        if c.process.poll() is not None:
            raise CompositorFailed("%s exited with %s:\n%s" % (c.kind, c.process.returncode,
                                                               c.log()))
        names = [n for n in os.listdir(c.runtime)
                 if n.startswith("wayland-") and not n.endswith(".lock")]
        if names:
            return os.path.join(c.runtime, names[0])
        time.sleep(0.01)
    raise CompositorFailed("%s made no socket within %d s:\n%s" % (c.kind, START_LIMIT_S,
                                                                   c.log()))


@contextlib.contextmanager
def compositor(kind):
    program = shutil.which(kind)
    if program is None:
        raise MissingCompositor("%s is not installed (package %s)" % (kind, PACKAGES[kind]))
    if os.geteuid() == 0 and shutil.which("setpriv") is None:
        raise MissingCompositor("setpriv is not installed (package util-linux)")
    # cage starts an X server of its own (lazily), and refuses to start
    # where there is none to run.
    if kind == "cage" and shutil.which("Xwayland") is None:
        raise MissingCompositor("cage needs Xwayland, which is not installed (package xwayland)")
    runtime = tempfile.mkdtemp(prefix="mj-%s-" % kind)
    process = None
    try:
        name, text = CONFIGS[kind]
        config = os.path.join(runtime, name or "none")
        if text is not None:
            with open(config, "w") as f:
                f.write(text)
        prefix = []
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(runtime, nobody.pw_uid, nobody.pw_gid)
            prefix = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                      "--clear-groups", "--"]
        os.chmod(runtime, 0o700)
        argv = {"sway": [program, "-c", config], "phoc": [program, "-C", config],
                "cage": [program, "--", "sleep", "3600"]}[kind]
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": runtime,
            "XDG_RUNTIME_DIR": runtime,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
            # phoc reads GSettings; it gets their defaults, not the machine's.
            "GSETTINGS_BACKEND": "memory",
        }
        log_path = os.path.join(runtime, "log")
        with open(log_path, "w") as log:
            process = subprocess.Popen(prefix + argv, env=env, cwd=runtime, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True)
        c = Compositor(kind, runtime, process, log_path)
        c.socket = _wait_for_socket(c)
        yield c
    finally:
        if process is not None and process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        shutil.rmtree(runtime, ignore_errors=True)
