"""mj_host on GNOME: the gnome mechanism, auto and the portal against a
real headless GNOME session (gnome_session.py), its idle delay 10 s.

What is checked is the session's own reaction, read from its session
manager: the presence (org.gnome.SessionManager.Presence, status 3 = idle)
and IsInhibited(8), every half second. A case starts a session of its own,
so that each begins with the user just active.

- gnome and auto (which takes gnome here): a 20 s run keeps the presence
  at 0 and IsInhibited(8) true past the idle delay, the last --json line
  names gnome, and the presence turns idle within the delay + 3 s after;
- the portal, whose back end gives a program started from a terminal no
  application ID here, so that GNOME holds nothing: the run ends non-zero
  within 5 s, naming --mechanism=gnome, and never shows a hold;
- the portal for a program that has an ID, as one that GNOME's launcher
  started in an app-ID-N.scope unit: the hold is GNOME's, and stands;
- SIGTERM during the gnome hold: 143, and the same release;
- the session going idle during the hold (its presence set to idle, as
  GNOME's status menu sets a status): exit 1 with the reason;
- SIGWINCH in a stream while the gnome hold is taken: no call is cut short.

    check_gnome.py HOST [CASE...]

Run by the Python that sees python3-dbus (Debian's /usr/bin/python3).
Exits 77 (skipped) with the reason where the session cannot start.
"""

import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gnome_session  # noqa: E402
import harness  # noqa: E402
from harness import LIMIT_S, check  # noqa: E402

HOST = sys.argv[1]
DELAY_S = 10
RUN_S = 20
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_GTK = "/usr/libexec/xdg-desktop-portal-gtk"  # GNOME 43's back end for Inhibit


class Host(harness.Host):
    """mj_host running with --json, its lines read as they come."""

    def __init__(self, env, *args, preexec_fn=None):
        super().__init__(HOST, env, "--json", *args, preexec_fn=preexec_fn)

    def holding(self, what):
        """Waits until a record shows the hold; checks that one does."""
        gnome_session.wait_until(
            lambda: any(r["holding"] == 1 for r in self.records()) or self.proc.poll() is not None,
            LIMIT_S)
        if self.proc.poll() is None and any(r["holding"] == 1 for r in self.records()):
            return check(True, what + ": mj_host holds")
        return check(False, what + ": mj_host holds", *self.finish())

    def finish(self, limit=LIMIT_S):
        """Waits for the end: (status, seconds since the start, last record,
        standard error)."""
        status = self.wait(limit)
        elapsed = time.monotonic() - self.started
        err = self.stderr()
        records = self.records()
        return status, elapsed, records[-1] if records else {}, err


def watch(g, host):
    """The session's readings every half second while the host runs:
    [(seconds, presence, IsInhibited(8))]."""
    readings = []
    while host.proc.poll() is None:
        readings.append((time.monotonic() - host.started, g.presence(), g.is_inhibited()))
        time.sleep(0.5)
    return readings


def watch_hold(g, host, seconds):
    """The readings of a run of `seconds` whose hold has been seen, while
    it holds: the run lasts that long from the library's start, after the
    hold; later readings may see the release before the process has ended
    (slowly, under a sanitizer)."""
    held_until = time.monotonic() - host.started + seconds - 0.5
    return [r for r in watch(g, host) if r[0] <= held_until]


def summary(readings):
    return "%d readings over %.1f s, presence %s, IsInhibited(8) %s" % (
        len(readings), readings[-1][0] - readings[0][0] if readings else 0,
        sorted({p for _, p, _ in readings}), sorted({i for _, _, i in readings}))


def check_release(g, what):
    """After the run: nothing held, and the session goes idle on time."""
    check(not g.is_inhibited(), what + ": IsInhibited(8) is false once mj_host has ended",
          g.inhibitors())
    start = time.monotonic()
    idle = gnome_session.wait_until(lambda: g.presence() == gnome_session.PRESENCE_IDLE,
                                    DELAY_S + 3)
    check(idle, what + ": the presence turns idle within %d s after the run (%.1f s)"
          % (DELAY_S + 3, time.monotonic() - start), g.presence())


def case_hold(g, what, args):
    host = Host(g.env(), "--seconds=%d" % RUN_S, *args)
    if not host.holding(what):
        return
    held = g.inhibitors()
    check([h for h in held if h[0] == "mj_host" and h[2] == 8 and h[1]] == held and len(held) == 1,
          what + ": the session holds one inhibitor, mj_host's, for idle (8), with a reason", held)
    readings = watch_hold(g, host, RUN_S)
    status, elapsed, last, err = host.finish()
    print("  " + summary(readings))
    check(readings and readings[-1][0] > DELAY_S + 5, what + ": read past the idle delay",
          summary(readings))
    check(all(p == 0 and i for _, p, i in readings),
          what + ": the presence stays 0 and IsInhibited(8) true during the run",
          [r for r in readings if r[1] != 0 or not r[2]][:5])
    check(status == 0 and elapsed >= RUN_S - 1, what + ": exit 0 after %d s" % RUN_S,
          status, "%.1f s" % elapsed, err)
    check(last.get("mechanism") == "gnome" and last.get("holding") == 0
          and last.get("error") == "",
          what + ": the last line names gnome, holding 0, no error", last)
    check_release(g, what)


def case_gnome(g):
    case_hold(g, "--mechanism=gnome", ["--mechanism=gnome"])


def case_auto(g):
    case_hold(g, "auto", [])


def case_portal(g):
    what = "--mechanism=portal"
    host = Host(g.env(), "--mechanism=portal", "--seconds=%d" % RUN_S)
    status, elapsed, last, err = host.finish()
    print("  exit %s after %.1f s: %s" % (status, elapsed, err.strip()))
    check(status not in (0, None) and elapsed < 5, what + ": ends non-zero within 5 s",
          status, "%.1f s" % elapsed)
    check("--mechanism=gnome" in err, what + ": its message names --mechanism=gnome", err)
    check(not any(r["holding"] == 1 and r["error"] == "" for r in host.records()),
          what + ": no line shows a hold", *host.lines[-3:])
    check(not g.is_inhibited(), what + ": IsInhibited(8) is false afterwards", g.inhibitors())


class AppScope:
    """The cgroup of a systemd user unit named app-ID-N.scope, as GNOME's
    launcher starts an application in, from which xdg-desktop-portal 1.16
    takes the application ID of a program outside a sandbox. It is made in
    a slice of the test's own at the top of the unified cgroup hierarchy,
    and only where no systemd manages the machine's cgroups."""

    def __init__(self, app_id):
        self.app_id = app_id
        self.dirs = []
        self.mount = None
        for line in open("/proc/self/mounts"):
            fields = line.split()
            if fields[2] == "cgroup2":
                self.mount = fields[1]
                break

    def unavailable(self):
        if os.path.exists("/run/systemd/system"):
            return "systemd manages this machine's cgroups"
        if self.mount is None or not os.access(self.mount, os.W_OK):
            return "no writable cgroup2 hierarchy"
        if "0::/\n" not in open("/proc/self/cgroup").readlines():
            return "the test runs in a cgroup of its own, not at the hierarchy's top"
        return None

    def __enter__(self):
        path = self.mount
        for part in ("mj-test-%d.slice" % os.getpid(), "user@%d.service" % os.getuid(),
                     "app.slice", "app-%s-%d.scope" % (self.app_id, os.getpid())):
            path = os.path.join(path, part)
            os.mkdir(path)
            self.dirs.append(path)
        return self

    def enter(self):
        """For preexec_fn: moves the new process into the scope."""
        with open(os.path.join(self.dirs[-1], "cgroup.procs"), "w") as f:
            f.write("0")

    def __exit__(self, *exc):
        # A cgroup goes once its last process has.
        gnome_session.wait_until(
            lambda: not open(os.path.join(self.dirs[-1], "cgroup.procs")).read(), 10)
        for d in reversed(self.dirs):
            os.rmdir(d)


def case_portal_app_id(g):
    """The portal with an application ID, as for an application that GNOME
    started: the back end's inhibitor is there, and the check lets the
    hold be."""
    what = "--mechanism=portal with an application ID"
    scope = AppScope("org.example.Launched")
    reason = scope.unavailable()
    if reason:
        print("not run: %s: %s" % (what, reason))
        return
    with scope:
        host = Host(g.env(), "--mechanism=portal", "--seconds=%d" % (DELAY_S + 4),
                    preexec_fn=scope.enter)
        if not host.holding(what):
            return
        held = g.inhibitors()
        check([h[0] for h in held] == [scope.app_id],
              what + ": the session holds one inhibitor, under that ID", held)
        readings = watch_hold(g, host, DELAY_S + 4)
        status, _, last, err = host.finish()
    print("  " + summary(readings))
    check(readings and readings[-1][0] > DELAY_S + 1
          and all(p == 0 and i for _, p, i in readings),
          what + ": the presence stays 0 and IsInhibited(8) true past the idle delay",
          summary(readings))
    check(status == 0 and last.get("mechanism") == "portal" and last.get("error") == "",
          what + ": exit 0, the last line names portal, no error", status, last, err)
    check(not g.is_inhibited(), what + ": IsInhibited(8) is false once mj_host has ended",
          g.inhibitors())


def case_winch(g):
    """A resized terminal while the hold is asked for ends no call."""
    what = "SIGWINCH every 2 ms during the gnome hold's start"
    host = Host(g.env(), "--mechanism=gnome", "--seconds=3")
    inhibited = False
    while time.monotonic() - host.started < 2.5 and host.proc.poll() is None:
        host.proc.send_signal(signal.SIGWINCH)
        inhibited = inhibited or g.is_inhibited()
        time.sleep(0.002)
    status, _, last, err = host.finish()
    check(status == 0 and last.get("error") == "" and inhibited,
          what + ": exit 0, the hold taken", status, last, err)


def case_sigterm(g):
    what = "SIGTERM during the gnome hold"
    host = Host(g.env(), "--mechanism=gnome")
    if not host.holding(what):
        return
    check(g.is_inhibited(), what + ": IsInhibited(8) is true during the hold", g.inhibitors())
    host.proc.send_signal(signal.SIGTERM)
    status, _, last, err = host.finish(5)
    check(status == -signal.SIGTERM, what + ": exit 143 (ended by SIGTERM)", status, err)
    check_release(g, what)


def case_idle(g):
    what = "the session going idle during the gnome hold"
    host = Host(g.env(), "--mechanism=gnome")
    if not host.holding(what):
        return
    g.set_presence(gnome_session.PRESENCE_IDLE)
    status, _, last, err = host.finish(5)
    check(status == 1 and "idle" in err, what + ": exit 1 with the reason", status, err)
    check("idle" in last.get("error", "") and last.get("holding") == 0,
          what + ": the last line has the reason, holding 0", last)
    check(not g.is_inhibited(), what + ": the inhibitor is given back", g.inhibitors())


CASES = {"gnome": case_gnome, "auto": case_auto, "portal": case_portal,
         "portal-app-id": case_portal_app_id, "sigterm": case_sigterm, "idle": case_idle,
         "winch": case_winch}


def main():
    names = sys.argv[2:] or list(CASES)
    reason = gnome_session.missing()
    portal = any(n.startswith("portal") for n in names)
    if reason is None and portal and not os.access(PORTAL, os.X_OK):
        reason = "%s not found (package xdg-desktop-portal)" % PORTAL
    if reason is None and portal and not os.access(PORTAL_GTK, os.X_OK):
        reason = "%s not found (package xdg-desktop-portal-gtk)" % PORTAL_GTK
    if reason:
        print("skipped: " + reason)
        return 77
    with tempfile.TemporaryDirectory(prefix="mj-gnome.") as tmp:
        for name in names:
            print("== " + name)
            try:
                with gnome_session.GnomeSession(os.path.join(tmp, name), DELAY_S) as g:
                    print("  the session was ready in %.2f s" % g.ready_s)
                    CASES[name](g)
            except gnome_session.Unavailable as e:
                # The packages are there, yet their session does not start:
                # CI's skip check counts it as theirs.
                print("skipped: %s (packages gnome-shell, gnome-session)" % e)
                return 1 if harness.failed() else 77
    return harness.finish()


if __name__ == "__main__":
    sys.exit(main())
