"""mj_host against peers and output that misbehave: it never hangs.

On a private Xvfb, read by the tests' witness: a run with standard output
or standard error closed keeps the session awake and leaves the server
answering; a display that accepts and never answers, and a server frozen
by SIGSTOP mid-run, end the run with a message naming the X server, and
SIGTERM ends it at once; output that blocks (a full pipe nobody reads)
holds up no nudge, and 50 SIGWINCH change nothing. On a session bus that
accepts and never answers, a D-Bus mechanism fails within its bound, and
SIGTERM ends it at once. The cases run side by side, each with a server
of its own.

    check_faults.py HOST WITNESS

Exits 77 (skipped) where Xvfb is not installed.
"""

import fcntl
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import x11_session
from x11_session import check, samples, xvfb

HOST, WITNESS = sys.argv[1], sys.argv[2]
RUN_1S = '{"interval_s":1,"only_when_idle":false}'
F_SETPIPE_SZ = 1031


def sampler(env, seconds):
    """The witness sampling the idle time every 100 ms, in the background."""
    return subprocess.Popen([WITNESS, "sample", str(int(seconds * 10)), "100"], env=env,
                            stdout=subprocess.PIPE, text=True)


def longest_idle(proc, skip_ms=1500):
    """The longest idle time the sampler read after the first skip_ms."""
    out, _ = proc.communicate(timeout=x11_session.LIMIT_S)
    points = [p for p in samples(out) if p[0] >= skip_ms]
    return max((p[1] for p in points), default=None)


def run_timed(args, env, limit, **kw):
    """mj_host ARGS; returns (exit status, seconds taken, stderr)."""
    start = time.monotonic()
    proc = subprocess.Popen([HOST, *args], env=env, stderr=subprocess.PIPE, text=True, **kw)
    try:
        _, err = proc.communicate(timeout=limit + 10)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    return proc.returncode, time.monotonic() - start, err


def term_at_1s(args, env, what):
    """SIGTERM 1 s into mj_host ARGS ends it by the signal within 2 s."""
    proc = subprocess.Popen([HOST, *args], env=env, stderr=subprocess.PIPE, text=True)
    time.sleep(1)
    sent = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=10)
    took = time.monotonic() - sent
    check(proc.returncode == -signal.SIGTERM and took < 2,
          "%s: SIGTERM at 1 s ends the run by the signal within 2 s (%.2f s)" % (what, took))


def case_closed(which):
    """stdout or stderr closed: the status has no socket to go into."""
    what = "x11 with %s closed" % which
    with xvfb() as (env, _):
        watch = sampler(env, 3.2)
        fd = 1 if which == "stdout" else 2
        start = time.monotonic()
        proc = subprocess.Popen(
            ["sh", "-c", 'exec "$0" "$@" %d>&-' % fd, HOST, "--mechanism=x11", "--seconds=3",
             "--options=" + RUN_1S], env=env, stdout=subprocess.DEVNULL)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        took = time.monotonic() - start
        idle = longest_idle(watch)
        answers = subprocess.run([WITNESS, "sample", "1", "0"], env=env, capture_output=True,
                                 timeout=x11_session.LIMIT_S).returncode == 0
        check(proc.returncode == 0 and took < 6 and idle is not None and idle < 1600 and answers,
              "%s: ends at once (%.1f s, exit %s), idle under 1.6 s (%s ms), the server answers"
              % (what, took, proc.returncode, idle))


def silent_display():
    """A display that accepts connections and never answers: an abstract
    socket where xcb looks for display :N first."""
    for number in range(150, 250):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            listener.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            listener.close()
            continue
        listener.listen(8)
        return listener, ":%d" % number
    raise RuntimeError("no free display number")


def case_silent_display():
    listener, display = silent_display()
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("XDG_SESSION_TYPE", None)
    try:
        for args in (["--seconds=1"], ["--mechanism=x11", "--seconds=1"]):
            status, took, err = run_timed(args, env, 6)
            check(status == 1 and took < 6 and "did not answer" in err and display in err,
                  "a display that never answers, %s: exit 1 within 6 s (%.1f s) naming it"
                  % (" ".join(args), took), err)
        term_at_1s(["--mechanism=x11", "--seconds=30"], env, "a display that never answers")
    finally:
        listener.close()


def case_frozen(then_term):
    what = "Xvfb frozen mid-run" + (", then SIGTERM" if then_term else "")
    with xvfb() as (env, server):
        start = time.monotonic()
        proc = subprocess.Popen([HOST, "--mechanism=x11", "--seconds=3", "--options=" + RUN_1S],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        time.sleep(1.5)
        server.send_signal(signal.SIGSTOP)
        try:
            if then_term:
                time.sleep(0.5)
                sent = time.monotonic()
                proc.send_signal(signal.SIGTERM)
                _, err = proc.communicate(timeout=10)
                check(proc.returncode == -signal.SIGTERM and time.monotonic() - sent < 2,
                      "%s: ends by it within 2 s (%.2f s)" % (what, time.monotonic() - sent), err)
            else:
                _, err = proc.communicate(timeout=20)
                took = time.monotonic() - start
                check(proc.returncode == 1 and took < 8 and "X server" in err,
                      "%s: exit 1 within 8 s of the start (%.1f s), naming the X server"
                      % (what, took), err)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            server.send_signal(signal.SIGCONT)


def full_pipe():
    """A pipe that is full and that nobody reads: a write to it blocks."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


def case_blocked_output(winches):
    what = "stdout a full pipe" + (", 50 SIGWINCH" if winches else "")
    with xvfb() as (env, _):
        read_end, write_end = full_pipe()
        watch = sampler(env, 5.2)
        start = time.monotonic()
        proc = subprocess.Popen([HOST, "--mechanism=x11", "--seconds=5", "--options=" + RUN_1S,
                                 "--json"], env=env, stdout=write_end, stderr=subprocess.PIPE,
                                text=True)
        os.close(write_end)
        if winches:
            for _ in range(50):
                time.sleep(0.05)
                proc.send_signal(signal.SIGWINCH)
        try:
            _, err = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        took = time.monotonic() - start
        os.close(read_end)
        idle = longest_idle(watch)
        check(proc.returncode == 0 and took < 9 and idle is not None and idle < 1600,
              "%s: ends within 9 s (%.1f s, exit %s), idle under 1.6 s throughout (%s ms)"
              % (what, took, proc.returncode, idle), err)


def case_silent_bus():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bus")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(8)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=" + path)
        try:
            status, took, err = run_timed(["--mechanism=screensaver", "--seconds=2"], env, 8)
            check(status == 1 and took < 8 and "did not answer" in err,
                  "a session bus that never answers: exit 1 within 8 s (%.1f s)" % took, err)
            term_at_1s(["--mechanism=screensaver", "--seconds=2"], env,
                       "a session bus that never answers")
        finally:
            listener.close()


def guarded(case, *args):
    """A case that raises (a host that outlived every bound) fails."""
    try:
        case(*args)
    except Exception as e:  # pylint: disable=broad-except
        check(False, "%s%r raised %s: %s" % (case.__name__, args, type(e).__name__, e))


def main():
    if shutil.which("Xvfb") is None:
        print("skipped: Xvfb not found (package xvfb)")
        sys.exit(77)
    cases = [(case_closed, "stdout"), (case_closed, "stderr"), (case_silent_display,),
             (case_frozen, False), (case_frozen, True), (case_blocked_output, False),
             (case_blocked_output, True), (case_silent_bus,)]
    threads = [threading.Thread(target=guarded, args=c) for c in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sys.exit(1 if x11_session.failed() else 0)


main()
