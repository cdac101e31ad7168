"""What the command's X11 tests share: a private Xvfb, the witness of the
tests' own that reads the server (x11_witness), and the checks' tally
(harness's check and failed)."""

import contextlib
import json
import os
import subprocess

from harness import LIMIT_S, check, failed  # noqa: F401 (the tally, for the scripts)

WIDTH, HEIGHT = 640, 480

def xvfb(*extra):
    return x_server(["Xvfb", "-noreset", "-screen", "0", "%dx%dx24" % (WIDTH, HEIGHT), *extra])


def xvnc():
    """TigerVNC's X server, whose RandR resizes the screen, serving no VNC
    port (-rfbport -1) and nothing but its local socket."""
    return x_server(["Xvnc", "-geometry", "%dx%d" % (WIDTH, HEIGHT), "-depth", "24",
                     "-SecurityTypes", "None", "-rfbport", "-1", "-localhost"])


@contextlib.contextmanager
def x_server(command):
    """A private X server; yields the environment whose DISPLAY names it,
    and the server's process. Xvfb's -noreset keeps the server as it is
    when its last client leaves."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        [command[0], "-displayfd", str(write_end), "-nolisten", "tcp", *command[1:]],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("%s did not start" % command[0])
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_SESSION_ID")}
        # No session bus: nothing but x11 can be taken; no system bus: no
        # logind that says the session is locked.
        env.update(DISPLAY=":" + number, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus",
                   DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/bus")
        yield env, server
    finally:
        server.terminate()
        server.wait()


def witness(witness_path, env, *args):
    return subprocess.run([witness_path, *args], env=env, check=True, capture_output=True,
                          text=True, timeout=LIMIT_S).stdout


def samples(text):
    """(t_ms, idle_ms, x, y) tuples of the witness's sample lines."""
    return [tuple(int(v) for v in line.split()) for line in text.splitlines()]


def last_report(stdout):
    lines = stdout.strip().splitlines()
    return json.loads(lines[-1]) if lines else {}


