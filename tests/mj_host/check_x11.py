"""mj_host's x11 mechanism against a real X server, a private Xvfb.

A witness of the test's own (x11_witness) reads what a user's session
would see: the server's idle time (MIT-SCREEN-SAVER), the pointer's place
and each motion event, where it went. Each nudge must restart the idle
time; a "move" must go by (dx, dy), shortened at the screen's edge, and
come back to the exact start, a "zen" must make no motion away from the
start; "only_when_idle" must leave nudges out while the test itself makes
input; a server without XTEST gets screen saver resets, which restart the
idle time too; a server that goes away ends the run with a failure; auto
takes x11 where it works, and tells why where it does not.

GROUP display: the above, on a private Xvfb.
GROUP resize: the screen grows by RandR during a run, and a "move" near
its new edge goes as far as the new size allows. Debian's Xvfb offers its
one size alone, so this runs on Xvnc (TigerVNC's X server, listening on no
port), resized with xrandr.
GROUP many: five mj_host at once on one display: every motion is one
nudge's own, the pointer ends exactly where it started, and each but the
first says which process keeps the session awake too.
GROUP command: a command kept awake on Xvfb: the idle time restarts while
it runs, its exit status is mj_host's, SIGTERM reaches it, it gets none of
mj_host's descriptors, and the X server gone under it ends the keeping
awake, not the command.

    check_x11.py HOST WITNESS GROUP

Exits 77 (skipped) where the group's X server or xrandr is not installed.
"""

import json
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HOST, WITNESS = sys.argv[1], sys.argv[2]
GROUP = sys.argv[3] if len(sys.argv) > 3 else "display"
sys.dont_write_bytecode = True  # the module is imported from the source tree
from x11_session import HEIGHT, LIMIT_S, WIDTH, check, last_report, samples, xvfb, xvnc  # noqa: E402
import x11_session  # noqa: E402
import harness  # noqa: E402


def witness(env, *args):
    return x11_session.witness(WITNESS, env, *args)


class Motions:
    """The witness watching the root window's motion events for `ms`."""

    def __init__(self, env, ms):
        self.proc = subprocess.Popen([WITNESS, "motions", str(ms)], env=env,
                                     stdout=subprocess.PIPE, text=True)
        ready = self.proc.stdout.readline()
        if ready != "ready\n":
            raise RuntimeError("the witness does not watch the motions: %r" % ready)

    def points(self):
        """(x, y) of each motion event, in order, once the watch is over."""
        out, _ = self.proc.communicate(timeout=LIMIT_S)
        return [tuple(int(v) for v in line.split()[1:]) for line in out.splitlines()]


def host_run(env, options, seconds, *extra):
    return subprocess.run([HOST, "--mechanism=x11", "--seconds=%d" % seconds, "--options",
                           json.dumps(options), "--json", *extra],
                          env=env, capture_output=True, text=True, timeout=LIMIT_S)


def run_sampled(env, options, seconds, *background):
    """mj_host's x11 run of `seconds` with the witness sampling the idle
    time every 100 ms beside it and watching the motions, and any other
    background command of the test's own. Returns (completed run, samples,
    motions' places)."""
    count = str(seconds * 10 + 5)
    motions = Motions(env, seconds * 1000 + 1000)
    sampler = subprocess.Popen([WITNESS, "sample", count, "100"], env=env,
                               stdout=subprocess.PIPE, text=True)
    others = [subprocess.Popen(cmd, env=env) for cmd in background]
    run = host_run(env, options, seconds)
    out, _ = sampler.communicate(timeout=LIMIT_S)
    for other in others:
        other.wait(timeout=LIMIT_S)
    return run, samples(out), motions.points()


def clamp(v, low, high):
    return max(low, min(high, v))


def expected_motions(start, options, performed, width=WIDTH, height=HEIGHT):
    """Where each motion of `performed` nudges goes: a "move" by (dx, dy),
    shortened at the edge, and back; a "zen" nowhere (the server makes no
    event for a motion to where the pointer is)."""
    if options.get("mode") != "move":
        return []
    x, y = start
    there = (clamp(x + options["dx"], 0, width - 1), clamp(y + options["dy"], 0, height - 1))
    return [] if there == start else [there, start] * performed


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
    ("move by (9, -4)", (300, 200),
     {"interval_s": 1, "mode": "move", "dx": 9, "dy": -4, "only_when_idle": False}),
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
        run, points, motions = run_sampled(env, options, 4)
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
        want = expected_motions((x, y), options, host.get("performed", 0))
        # A motion to where the pointer already is may still make an
        # event there; none may go anywhere else.
        got = motions if want else [p for p in motions if p != (x, y)]
        check(got == want, "%s: the motion events go %s" % (name, want[:2] or "nowhere"),
              motions)


def check_only_when_idle(env):
    # The test's own motions every 200 ms: the user is at work, and every
    # nudge the library counts is left out. Then, with the user away,
    # each is carried out.
    busy = [WITNESS, "activity", "23", "200"]
    for name, background, want_performed, want_skipped in (
            ("a user at work", [busy], lambda n: n == 0, lambda n: n >= 3),
            ("a user away", [], lambda n: n >= 3, lambda n: n == 0)):
        run, _, _ = run_sampled(env, {"interval_s": 1}, 4, *background)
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


def check_resize():
    """The screen grows from 640x480 to 1024x768 during a run: a (5, 5)
    "move" from (1000, 700) goes to (1005, 705) and back, not to the old
    edge."""
    what = "after a RandR resize to 1024x768"
    options = {"interval_s": 1, "mode": "move", "dx": 5, "dy": 5, "only_when_idle": False}
    with xvnc() as (env, _):
        host = subprocess.Popen([HOST, "--mechanism=x11", "--seconds=8", "--options",
                                 json.dumps(options), "--json"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # A nudge made on the screen as it was first.
            for line in host.stdout:
                if json.loads(line)["host"]["performed"] >= 1:
                    break
            subprocess.run(["xrandr", "-s", "1024x768"], env=env, check=True, timeout=LIMIT_S)
            witness(env, "warp", "1000", "700")
            motions = Motions(env, 3500)
            points = motions.points()
            end = samples(witness(env, "sample", "1", "0"))[0][2:]
        finally:
            out, err = host.communicate(timeout=LIMIT_S)
        performed = last_report(out).get("host", {}).get("performed", 0)
        check(host.returncode == 0 and performed >= 3, what + ": the run ends well, %d "
              "performed" % performed, err)
        pairs = len(points) // 2
        check(pairs >= 2 and points == [(1005, 705), (1000, 700)] * pairs,
              what + ": each (5, 5) move from (1000, 700) goes to (1005, 705) and back",
              points)
        check(end == (1000, 700), what + ": the pointer ends at (1000, 700), %r" % (end,))


def nudge_pairs(points, there_of):
    """The count of nudges in the motion events `points`, each a motion
    from a base (a key of `there_of`) to its `there` followed at once by
    the motion back, or None where a motion is neither a base nor such a
    pair."""
    pairs, i = 0, 0
    while i < len(points):
        if points[i] in there_of:
            i += 1
        elif points[i + 1:i + 2] and there_of.get(points[i + 1]) == points[i]:
            pairs, i = pairs + 1, i + 2
        else:
            return None
    return pairs


def check_many(user):
    """Five mj_host at once on one display for 10 s, each a (7, -3) "move"
    a second; with `user`, the test's own motions meanwhile, back and forth
    every millisecond or so between (630, 10) and the screen's right edge,
    where a move is shortened: a motion of the user's between a host's
    reading of the pointer and its there-and-back would make the back go
    elsewhere."""
    what = "five mj_host at once" + (", a user moving the pointer" if user else "")
    start, d = (300, 200), (7, -3)
    options = {"interval_s": 1, "mode": "move", "dx": d[0], "dy": d[1], "only_when_idle": False}
    with xvfb() as (env, _):
        witness(env, "warp", *map(str, start))
        motions = Motions(env, 12000)
        hosts = [subprocess.Popen([HOST, "--mechanism=x11", "--seconds=10", "--options",
                                   json.dumps(options), "--json"], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for _ in range(5)]
        # An even count of the user's motions ends at the edge.
        hammer = subprocess.Popen([WITNESS, "activity", "8000", "1", "630", "10",
                                   str(WIDTH - 1), "10"], env=env) if user else None
        results = [h.communicate(timeout=LIMIT_S) + (h.returncode, h.pid) for h in hosts]
        if hammer is not None:
            hammer.wait(timeout=LIMIT_S)
        points = motions.points()
        end = samples(witness(env, "sample", "1", "0"))[0][2:]
    performed = sum(last_report(out).get("host", {}).get("performed", 0)
                    for out, _, _, _ in results)
    check(all(rc == 0 for _, _, rc, _ in results) and performed >= 5 * 9,
          what + ": each run ends well, %d performed in all" % performed,
          [(rc, err) for _, err, rc, _ in results])
    if user:
        there_of = {(630, 10): (637, 7), (WIDTH - 1, 10): (WIDTH - 1, 7)}
        check(end == (WIDTH - 1, 10),
              what + ": the pointer ends where the user left it, %r" % (end,))
    else:
        there_of = {start: (start[0] + d[0], start[1] + d[1])}
        check(end == start, what + ": the pointer ends exactly where it started, %r" % (end,))
    pairs = nudge_pairs(points, there_of)
    check(pairs == performed and (user or len(points) == 2 * pairs),
          what + ": each motion is a nudge's own, there and straight back, or the user's",
          (pairs, len(points), points[:8]))
    told = {pid: re.findall(r"^mj_host: x11: another mj_host \(process (\d+)\) keeps this "
                            r"session awake too: each counts the other's motions as the "
                            r"user's$", err, re.M) for _, err, _, pid in results}
    first = [pid for pid, said in told.items() if not said]
    check(len(first) == 1 and all(said == [str(first[0])] for pid, said in told.items()
                                  if pid != first[0]),
          what + ": each but the first says once that the first keeps the session awake",
          (told, [err for _, err, _, _ in results]))


def check_server_gone_under_command():
    """The X server gone while COMMAND runs ends the keeping awake, not
    COMMAND: mj_host says why, waits for it, and exits with its status, or
    1 where it succeeded."""
    for status, want in ((0, 1), (5, 5)):
        with xvfb() as (env, server):
            host = subprocess.Popen([HOST, "--mechanism=x11", "--interval=1", "--json", "--",
                                     "sh", "-c", "echo started; sleep 3; echo done; exit %d"
                                     % status],
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True)
            started = host.stdout.readline()
            server.terminate()
            server.wait()
            try:
                out, err = host.communicate(timeout=LIMIT_S)
            except subprocess.TimeoutExpired:
                host.kill()
                out, err = host.communicate()
        check(started == "started\n" and out == "done\n" and host.returncode == want
              and "mj_host: x11: lost the connection to the X server" in err,
              "the X server gone under COMMAND exiting %d: COMMAND ends its own way, "
              "exit %d (%r)" % (status, want, host.returncode), out + err[-600:])


def check_command(env):
    """A command kept awake: the idle time restarts while it runs, and its
    exit status, or the signal that ended it, is mj_host's."""
    x11 = [HOST, "--mechanism=x11", "--interval=1", "--always", "--"]
    sampler = subprocess.Popen([WITNESS, "sample", "45", "100"], env=env,
                               stdout=subprocess.PIPE, text=True)
    started = time.monotonic()
    run = subprocess.run(x11 + ["sh", "-c", "sleep 4; exit 7"], env=env, capture_output=True,
                         text=True, timeout=LIMIT_S)
    took = time.monotonic() - started
    out, _ = sampler.communicate(timeout=LIMIT_S)
    longest = idle_after_first_nudge([p for p in samples(out) if p[0] < 4000])
    # About 4 s: the command's own time, and a second at most to start
    # and release, with slack for a loaded machine.
    check(run.returncode == 7 and 3.9 <= took < 8 and run.stdout == "",
          "COMMAND exiting 7 after 4 s: mj_host exits 7 (%d) after %.1f s"
          % (run.returncode, took), run.stderr[-600:])
    check(longest is not None and longest < 1600,
          "the idle time stays under 1.6 s while COMMAND runs (%s ms)" % longest, out)
    run = subprocess.run(x11 + ["no-such-command-here"], env=env, capture_output=True,
                         text=True, timeout=LIMIT_S)
    check(run.returncode == 127 and "cannot run 'no-such-command-here'" in run.stderr,
          "a COMMAND not found: exit 127", run.stderr)
    run = subprocess.run(x11 + ["sh", "-c", "kill -KILL $$"], env=env, capture_output=True,
                         text=True, timeout=LIMIT_S)
    check(run.returncode == 137, "a COMMAND killed by SIGKILL: exit 137 (%d)" % run.returncode,
          run.stderr)
    # The X connection is mj_host's alone.
    probe = "import os; print(sorted(os.listdir('/proc/self/fd')))"
    run = subprocess.run(x11 + [sys.executable, "-c", probe], env=env, capture_output=True,
                         text=True, timeout=LIMIT_S)
    check(run.returncode == 0 and run.stdout == "['0', '1', '2', '3']\n",
          "COMMAND gets no descriptor of mj_host's (but the one listdir opens): %s"
          % run.stdout.strip(), run.stderr)
    # A foreground sleep of its own holds the output for a tenth of a
    # second at most once the shell has taken the signal.
    ready, rest, status = harness.signalled(
        x11 + ["sh", "-c", "trap 'echo TERM; exit 0' TERM; echo ready; "
               "while :; do sleep 0.1; done"], env=env)
    check(ready == "ready\n" and rest == "TERM\n" and status == -signal.SIGTERM,
          "SIGTERM to mj_host reaches COMMAND, and mj_host ends by it, 143 (%r, %r)"
          % (rest, status))


def need(tool, package):
    if shutil.which(tool) is None:
        print("skipped: %s not found (package %s)" % (tool, package))
        sys.exit(77)


def main():
    if GROUP == "resize":
        need("Xvnc", "tigervnc-standalone-server")
        need("xrandr", "x11-xserver-utils")
        check_resize()
        sys.exit(1 if x11_session.failed() else 0)
    need("Xvfb", "xvfb")
    if GROUP == "many":
        cases = [threading.Thread(target=check_many, args=(user,)) for user in (False, True)]
        for case in cases:
            case.start()
        for case in cases:
            case.join()
        sys.exit(1 if x11_session.failed() else 0)
    if GROUP == "command":
        with xvfb() as (env, _):
            check_command(env)
        check_server_gone_under_command()
        sys.exit(1 if x11_session.failed() else 0)
    with xvfb() as (env, _):
        check_motions(env)
        check_only_when_idle(env)
        check_nudge(env)
        check_auto_and_wayland(env)
    check_without_xtest()
    check_server_gone()
    sys.exit(1 if x11_session.failed() else 0)


main()
