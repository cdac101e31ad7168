"""mj_host's x11 mechanism against a real X server, a private Xvfb.

A witness of the test's own (x11_witness) reads what a user's session
would see: the server's idle time (MIT-SCREEN-SAVER) and the pointer's
place. Each nudge must restart the idle time and leave the pointer where
it was; "only_when_idle" must leave nudges out while the test itself makes
input; a server without XTEST gets screen saver resets, which restart the
idle time too; a server that goes away ends the run with a failure; auto
takes x11 where it works, and tells why where it does not.

    check_mj_host_x11.py HOST WITNESS

Exits 77 (skipped) where Xvfb is not installed.
"""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import time

HOST, WITNESS = sys.argv[1], sys.argv[2]

from x11_session import HEIGHT, LIMIT_S, WIDTH, check, last_report, samples, xvfb
import x11_session


def witness(env, *args):
    return x11_session.witness(WITNESS, env, *args)


def run_sampled(env, options, seconds, *background):
    """mj_host's x11 run of `seconds` with the witness sampling the idle
    time every 100 ms beside it, and any other background command of the
    test's own. Returns (completed run, samples)."""
    count = str(seconds * 10 + 5)
    sampler = subprocess.Popen([WITNESS, "sample", count, "100"], env=env,
                               stdout=subprocess.PIPE, text=True)
    others = [subprocess.Popen(cmd, env=env) for cmd in background]
    run = subprocess.run([HOST, "--mechanism=x11", "--seconds=%d" % seconds, "--options",
                          json.dumps(options), "--json"],
                         env=env, capture_output=True, text=True, timeout=LIMIT_S)
    out, _ = sampler.communicate(timeout=LIMIT_S)
    for other in others:
        other.wait(timeout=LIMIT_S)
    return run, samples(out)


def idle_after_first_nudge(points):
    """The longest idle time the witness read from the first restart of the
    idle time on (a reading below the one before), or None."""
    for i in range(1, len(points)):
        if points[i][1] < points[i - 1][1]:
            return max(p[1] for p in points[i:])
    return None


# name, where the pointer starts, the options of the run
MOTIONS = [
    ("move by (5, 5)", (100, 100),
     {"interval_s": 1, "mode": "move", "dx": 5, "dy": 5, "only_when_idle": False}),
    ("move at the top left corner by (-5, -5)", (0, 0),
     {"interval_s": 1, "mode": "move", "dx": -5, "dy": -5, "only_when_idle": False}),
    ("move at the bottom right corner by (7, 3)", (WIDTH - 1, HEIGHT - 1),
     {"interval_s": 1, "mode": "move", "dx": 7, "dy": 3, "only_when_idle": False}),
    ("zen", (200, 150), {"interval_s": 1, "mode": "zen", "only_when_idle": False}),
]


def check_motions(env):
    for name, (x, y), options in MOTIONS:
        witness(env, "warp", str(x), str(y))
        time.sleep(0.3)  # idle for a while, so that a restart shows
        run, points = run_sampled(env, options, 4)
        report = last_report(run.stdout)
        host = report.get("host", {})
        check(run.returncode == 0 and host.get("mechanism") == "x11"
              and host.get("method") == "xtest-motion" and host.get("performed", 0) >= 3
              and host.get("failed") == 0 and host.get("holding") == 0,
              "%s: the last line names x11 with 3 or more performed" % name,
              run.stdout[-600:] + run.stderr)
        check(report.get("library", {}).get("mechanism") == "none",
              "%s: the library's document is its own, mechanism none" % name)
        # The sampler starts first, so its first 4 s are within the run.
        longest = idle_after_first_nudge([p for p in points if p[0] < 4000])
        check(longest is not None and longest < 1600,
              "%s: the idle time stays under 1.6 s from the first nudge on (%s ms)"
              % (name, longest), points)
        end = samples(witness(env, "sample", "1", "0"))[0][2:]
        check(end == (x, y), "%s: the pointer ends where it started, %r" % (name, end))


def check_only_when_idle(env):
    # The test's own motions every 200 ms: the user is at work, and every
    # nudge the library counts is left out. Then, with the user away,
    # each is carried out.
    busy = [WITNESS, "activity", "23", "200"]
    for name, background, want_performed, want_skipped in (
            ("a user at work", [busy], lambda n: n == 0, lambda n: n >= 3),
            ("a user away", [], lambda n: n >= 3, lambda n: n == 0)):
        run, _ = run_sampled(env, {"interval_s": 1}, 4, *background)
        host = last_report(run.stdout).get("host", {})
        check(run.returncode == 0 and want_performed(host.get("performed", -1))
              and want_skipped(host.get("skipped", -1)),
              "only_when_idle, %s: performed %s, skipped %s"
              % (name, host.get("performed"), host.get("skipped")), run.stdout[-600:])


def check_nudge(env):
    time.sleep(1)
    run = subprocess.run([HOST, "--nudge", "--mechanism=x11", "--json"], env=env,
                         capture_output=True, text=True, timeout=LIMIT_S)
    idle = samples(witness(env, "sample", "1", "0"))[0][1]
    host = last_report(run.stdout).get("host", {})
    check(run.returncode == 0 and host.get("performed") == 1 and idle < 900,
          "--nudge: one motion, the idle time restarted (%d ms)" % idle, run.stdout + run.stderr)


def check_auto_and_wayland(env):
    run = subprocess.run([HOST, "--seconds=0", "--json"], env=env, capture_output=True,
                         text=True, timeout=LIMIT_S)
    check(run.returncode == 0 and last_report(run.stdout).get("host", {}).get("mechanism")
          == "x11", "auto takes x11 on an X server with XTEST", run.stdout + run.stderr)
    wayland = dict(env, XDG_SESSION_TYPE="wayland")
    run = subprocess.run([HOST, "--seconds=0"], env=wayland, capture_output=True, text=True,
                         timeout=LIMIT_S)
    check(run.returncode == 1
          and "  x11: the session is Wayland (XDG_SESSION_TYPE is wayland), where Xwayland" in run.stderr
          and "--mechanism=none" in run.stderr,
          "auto passes x11 by in a Wayland session, and says why", run.stderr)
    wayland = dict(env, WAYLAND_DISPLAY="wayland-0")
    run = subprocess.run([HOST, "--mechanism=x11", "--nudge"], env=wayland,
                         capture_output=True, text=True, timeout=LIMIT_S)
    check(run.returncode == 0
          and run.stderr.startswith("mj_host: warning: x11: the session is Wayland "
                                    "(WAYLAND_DISPLAY is set), where Xwayland's idle time")
          and len(run.stderr.splitlines()) == 1,
          "x11 named in a Wayland session runs, with a one-line warning", run.stderr)


def check_without_xtest():
    with xvfb("-extension", "XTEST") as (env, _):
        time.sleep(1)
        run = subprocess.run([HOST, "--nudge", "--mechanism=x11", "--json"], env=env,
                             capture_output=True, text=True, timeout=LIMIT_S)
        idle = samples(witness(env, "sample", "1", "0"))[0][1]
        host = last_report(run.stdout).get("host", {})
        check(run.returncode == 0 and host.get("method") == "reset-screensaver"
              and host.get("performed") == 1 and idle < 900,
              "without XTEST: a screen saver reset restarts the idle time (%d ms)" % idle,
              run.stdout + run.stderr)
        run = subprocess.run([HOST, "--seconds=0"], env=env, capture_output=True, text=True,
                             timeout=LIMIT_S)
        check(run.returncode == 1 and "  x11: the X server has no XTEST extension\n" in run.stderr,
              "without XTEST: auto passes x11 by, and says why", run.stderr)


def check_server_gone():
    with xvfb() as (env, server):
        host = subprocess.Popen([HOST, "--mechanism=x11", "--options", '{"interval_s":1}',
                                 "--json"], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        first = host.stdout.readline()
        server.terminate()
        server.wait()
        gone = time.monotonic()
        try:
            out, err = host.communicate(timeout=LIMIT_S)
        except subprocess.TimeoutExpired:
            host.kill()
            out, err = host.communicate()
        took = time.monotonic() - gone
        report = last_report(first + out).get("host", {})
        # About a second: ten readings a second, with slack for a loaded
        # machine.
        check(host.returncode == 1 and took < 5
              and err.startswith("mj_host: x11: lost the connection to the X server")
              and report.get("error", "") != "" and report.get("holding") == 0,
              "the X server gone: the run ends with a failure (%.1f s)" % took, err + out[-400:])


def main():
    if shutil.which("Xvfb") is None:
        print("skipped: Xvfb not found (package xvfb)")
        sys.exit(77)
    with xvfb() as (env, _):
        check_motions(env)
        check_only_when_idle(env)
        check_nudge(env)
        check_auto_and_wayland(env)
    check_without_xtest()
    check_server_gone()
    sys.exit(1 if x11_session.failures else 0)


main()
