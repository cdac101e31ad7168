"""mj_host on Wayland, against real compositors run headless: a private
sway (the idle inhibitor on a layer surface), phoc (the virtual pointer),
cage (neither), and, on sway, the real xdg-desktop-portal with its gtk back
end on a private session bus, activated as a session's are.

A witness of the test's own (wayland_witness) asks the compositor for an
idle notification of T = 2 s, as a session's screen locker would, and is
the judge: what mj_host holds or does must keep it from idling during a
run, and it must idle within T + 1 s after the run.

    check_wayland.py HOST WITNESS ROUTE

ROUTE is sway (the hold, its end by SIGTERM and by the compositor's death,
a single nudge, a compositor that offers neither way), phoc (the nudges,
"only_when_idle") or portal (auto takes wayland; portal and screensaver on
sway, judged by the effect check). Exits 77 (skipped) where a compositor,
dbus-daemon, the portal or python3-dbusmock is missing.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from harness import LIMIT_S, check, finish
from wayland_compositor import CompositorFailed, MissingCompositor, compositor
from wayland_session_bus import PORTAL, PORTAL_GTK, SessionBus

HOST, WITNESS, ROUTE = sys.argv[1], sys.argv[2], sys.argv[3]
T_MS = 2000
T_S = T_MS / 1000

def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def measured(text):
    """A figure the check rests on, shown whether it passes or not."""
    print("       " + text)


def idles_alone(name, w):
    """The judge itself: with nothing running, the compositor idles at T
    after the witness's start."""
    idled = w.idled_after(w.ready_s, T_S + 3)
    w.stop()
    measured("%s alone: idled %s s after the witness's start"
             % (name, None if idled is None else round(idled - w.ready_s, 3)))
    check(idled is not None and T_S - 0.1 <= idled - w.ready_s <= T_S + 1,
          "the witness sees %s idle at T with nothing running" % name,
          "idled after %s s" % (None if idled is None else round(idled - w.ready_s, 3)))


class Lines:
    """A child's output read by a thread: each line with the time it came."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.cond:
                self.lines.append((time.monotonic(), line.rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.lines.append((time.monotonic(), None))
            self.cond.notify_all()

    def wait_for(self, predicate, limit_s=LIMIT_S):
        """The first (time, line) that predicate accepts, or None."""
        deadline = time.monotonic() + limit_s
        with self.cond:
            while True:
                for t, line in self.lines:
                    if line is not None and predicate(line):
                        return t, line
                if self.lines and self.lines[-1][1] is None:
                    return None
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def texts(self):
        self.thread.join(LIMIT_S)
        return [line for _, line in self.lines if line is not None]


class Witness:
    """wayland_witness idle T_MS: its events as (CLOCK_MONOTONIC s, event)."""

    def __init__(self, env, seconds=60):
        self.process = subprocess.Popen([WITNESS, "idle", str(T_MS), str(seconds)], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        self.out = Lines(self.process.stdout)
        ready = self.out.wait_for(lambda line: " ready " in line)
        if ready is None:
            self.stop()
            raise RuntimeError("the witness did not start: " + self.process.stderr.read())
        self.ready_s = self.event_times("ready")[0]

    def event_times(self, event):
        return [int(line.split()[0]) / 1000 for _, line in list(self.out.lines)
                if line is not None and line.split()[1:2] == [event]]

    def idled_after(self, t, limit_s):
        """The first idled at or after t, waiting up to limit_s for it."""
        found = self.out.wait_for(
            lambda line: line.split()[1:2] == ["idled"] and int(line.split()[0]) / 1000 >= t,
            limit_s)
        return None if found is None else int(found[1].split()[0]) / 1000

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


class Host:
    """mj_host ARGS, its lines of standard output and its standard error."""

    def __init__(self, env, *args):
        self.start_s = time.monotonic()
        self.process = subprocess.Popen([HOST, *args], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.out = Lines(self.process.stdout)
        self.err = Lines(self.process.stderr)
        self.end_s = None

    def first_report(self):
        found = self.out.wait_for(lambda line: line.startswith("{"))
        return json.loads(found[1]) if found else {}

    def wait(self, limit_s=LIMIT_S):
        try:
            self.process.wait(limit_s)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.end_s = time.monotonic()
        return self.process.returncode

    def reports(self):
        return [json.loads(line) for line in self.out.texts() if line.startswith("{")]

    def stopped_s(self):
        """When the run had stopped and released: its last JSON line, which
        is written after both (the process may take a while longer to end,
        under a sanitizer), else the process's end."""
        lines = [t for t, line in self.out.lines if line is not None and line.startswith("{")]
        return lines[-1] if lines else self.end_s

    def last_record(self):
        reports = self.reports()
        return reports[-1]["host"] if reports else {}

    def stderr(self):
        return "\n".join(self.err.texts())


def kept_awake(what, witness, host, run_end_s):
    """The witness did not idle while mj_host ran, and idled within T + 1 s
    after it ended."""
    idled = witness.event_times("idled")
    during = [t for t in idled if t < run_end_s]
    after = witness.idled_after(run_end_s, T_S + 1 + 5)
    measured("%s: the run ended %.3f s after the witness's start; idled %s s after its end"
             % (what, run_end_s - witness.ready_s,
                None if after is None else round(after - run_end_s, 3)))
    check(not during, what + ": the compositor does not idle during the run",
          "idled at %s s after the witness's start" % [round(t - witness.ready_s, 3)
                                                       for t in during])
    check(after is not None and after - run_end_s <= T_S + 1,
          what + ": the compositor idles within T + 1 s after the run",
          "idled %s s after the run's end" % (None if after is None
                                              else round(after - run_end_s, 3)))


def sway_route():
    with compositor("sway") as sway:
        env = sway.client_env()
        # The judge itself: with nothing running, sway idles at T.
        idles_alone("sway", Witness(env, seconds=5))

        # The hold, for the whole run, and nothing left once it ends.
        h = Host(env, "--mechanism=wayland", "--seconds=6", "--json")
        first = h.first_report().get("host", {})
        w = Witness(env)
        rc = h.wait()
        last = h.last_record()
        check(rc == 0 and first.get("method") == "idle-inhibit" and first.get("holding") == 1
              and last.get("mechanism") == "wayland" and last.get("holding") == 0,
              "--mechanism=wayland --seconds=6: holds the idle inhibitor, exit 0",
              rc, first, last, h.stderr())
        kept_awake("--mechanism=wayland", w, h, h.stopped_s())
        w.stop()

        # SIGTERM during the hold: ends by the signal, the inhibitor gone.
        h = Host(env, "--mechanism=wayland", "--json")
        h.first_report()
        w = Witness(env)
        time.sleep(1.5)
        term_s = time.monotonic()
        h.process.send_signal(signal.SIGTERM)
        rc = h.wait()
        measured("SIGTERM: mj_host ended %.3f s after it" % (h.end_s - term_s))
        check(rc == -signal.SIGTERM, "SIGTERM during the hold: ended by SIGTERM (143)",
              rc, h.stderr())
        kept_awake("SIGTERM during the hold", w, h, h.stopped_s())
        w.stop()

        # A single nudge is a virtual-pointer motion, which restarts the
        # idle time: the witness idles T after it, not T after its start.
        w = Witness(env)
        time.sleep(1)
        nudge_s = time.monotonic()
        r = subprocess.run([HOST, "--nudge", "--mechanism=wayland", "--json"], env=env,
                           capture_output=True, text=True, timeout=LIMIT_S)
        record = json.loads(r.stdout.splitlines()[-1])["host"] if r.stdout.strip() else {}
        idled = w.idled_after(w.ready_s, T_S + 3)
        w.stop()
        check(r.returncode == 0 and record.get("method") == "virtual-pointer"
              and record.get("performed") == 1,
              "--nudge --mechanism=wayland: one virtual-pointer motion", r.returncode, record,
              r.stderr)
        check(idled is not None and idled - nudge_s >= T_S - 0.05,
              "--nudge --mechanism=wayland: the motion restarts sway's idle time",
              "idled %s s after the nudge began" % (None if idled is None
                                                    else round(idled - nudge_s, 3)))

        # sway gone mid-run: the run ends at once, exit 1, with the reason.
        h = Host(env, "--mechanism=wayland", "--seconds=20")
        h.out.wait_for(lambda line: "background run started" in line)
        time.sleep(1)
        killed_s = time.monotonic()
        sway.kill()
        rc = h.wait()
        err = h.stderr()
        measured("sway killed: mj_host ended %.3f s after" % (h.end_s - killed_s))
        check(rc == 1 and h.end_s - killed_s <= 3 and "mj_host: wayland: " in err
              and "compositor" in err,
              "sway killed mid-run: exit 1 within 3 s with the reason",
              rc, "%.3f s after the kill" % (h.end_s - killed_s), err)

    # A compositor with an idle inhibitor but no layer shell and no virtual
    # pointer: neither way works, and the message names what is missing.
    with compositor("cage") as cage:
        env = cage.client_env()
        for args in (["--seconds=1"], ["--nudge"]):
            r = subprocess.run([HOST, "--mechanism=wayland", *args], env=env,
                               capture_output=True, text=True, timeout=LIMIT_S)
            check(r.returncode == 1 and r.stdout == ""
                  and "zwlr_layer_shell_v1" in r.stderr
                  and "zwlr_virtual_pointer_manager_v1" in r.stderr,
                  "cage, --mechanism=wayland %s: exit 1 naming the protocols it lacks"
                  % " ".join(args), r.returncode, r.stdout, r.stderr)


def phoc_route():
    with compositor("phoc") as phoc:
        env = phoc.client_env()
        # phoc makes its seat for a first input device: one that is never
        # moved lets the witness see phoc idle at T with nothing running.
        device = subprocess.Popen([WITNESS, "device", "5"], env=env, stdout=subprocess.PIPE,
                                  text=True)
        device.stdout.readline()
        idles_alone("phoc", Witness(env, seconds=5))
        device.terminate()
        device.wait()

        # Nudges at a 1 s interval: virtual-pointer motions, each counted
        # one carried out, "move" and "zen" alike, and phoc never idles;
        # with "only_when_idle" and no user, none is left out.
        cases = [
            ('{"interval_s":1,"only_when_idle":false}', "move"),
            ('{"interval_s":1,"only_when_idle":false,"mode":"zen"}', "zen"),
            ('{"interval_s":1}', "only_when_idle, no user"),
        ]
        for options, name in cases:
            h = Host(env, "--mechanism=wayland", "--seconds=6", "--json", "--options=" + options)
            first = h.first_report().get("host", {})
            w = Witness(env)
            rc = h.wait()
            last = h.last_record()
            check(rc == 0 and first.get("method") == "virtual-pointer"
                  and last.get("performed", 0) >= 4 and last.get("failed") == 0
                  and last.get("skipped") == 0,
                  "phoc, %s: at least 4 virtual-pointer nudges in 6 s" % name, rc, last,
                  h.stderr())
            kept_awake("phoc, " + name, w, h, h.stopped_s())
            w.stop()

        # A user at work: with "only_when_idle" every nudge is left out, and
        # the host's own motions are not taken for the user's.
        h = Host(env, "--mechanism=wayland", "--seconds=6", "--json", '--options={"interval_s":1}')
        h.first_report()
        user = subprocess.Popen([WITNESS, "activity", "40", "200"], env=env,
                                stdout=subprocess.DEVNULL)
        rc = h.wait()
        user.terminate()
        user.wait()
        last = h.last_record()
        check(rc == 0 and last.get("performed") == 0 and last.get("skipped", 0) >= 4,
              "phoc, only_when_idle, a user at work: every nudge left out", rc, last,
              h.stderr())


def portal_route():
    if not os.access(PORTAL, os.X_OK):
        skip("%s not found (package xdg-desktop-portal)" % PORTAL)
    if not os.access(PORTAL_GTK, os.X_OK):
        skip("%s not found (package xdg-desktop-portal-gtk)" % PORTAL_GTK)
    if shutil.which("dbus-daemon") is None:
        skip("dbus-daemon not found (package dbus-daemon)")
    tmp = tempfile.mkdtemp(prefix="mj-wayland-bus-")
    bus = None
    try:
        with compositor("sway") as sway:
            bus = SessionBus(tmp, sway.client_env())
            env = dict(sway.client_env(), DBUS_SESSION_BUS_ADDRESS=bus.address)

            # auto, with the portal there to be taken: wayland comes first.
            h = Host(env, "--seconds=6", "--json")
            h.first_report()
            w = Witness(env)
            rc = h.wait()
            last = h.last_record()
            check(rc == 0 and last.get("mechanism") == "wayland",
                  "auto on sway, the portal on the bus: takes wayland", rc, last, h.stderr())
            kept_awake("auto on sway", w, h, h.stopped_s())
            w.stop()

            # The portal's inhibitor goes to its gtk back end, which finds
            # nothing to pass it on to: the compositor idles all the same,
            # and the run ends saying so, naming the mechanism that works.
            h = Host(env, "--mechanism=portal", "--seconds=20", "--json")
            first = h.first_report().get("host", {})
            rc = h.wait()
            err = h.stderr()
            last = h.last_record()
            measured("--mechanism=portal on sway: ended %.3f s after its start"
                     % (h.end_s - h.start_s))
            check(first.get("holding") == 1, "--mechanism=portal on sway: the portal grants the "
                  "hold", first, err)
            check(rc not in (0, None) and h.end_s - h.start_s <= 12
                  and "mj_host: portal: " in err and "--mechanism=wayland" in err
                  and last.get("error", "") != "",
                  "--mechanism=portal on sway: ends non-zero within 12 s, naming wayland",
                  rc, "%.3f s after the start" % (h.end_s - h.start_s), err, last)

            # With a screen locker on the bus that takes the D-Bus
            # inhibitor, the compositor's word is a warning, once, and the
            # run goes on to its end.
            bus.screensaver_mock()
            for mechanism in ("portal", "screensaver"):
                h = Host(env, "--mechanism=" + mechanism, "--seconds=8", "--json")
                rc = h.wait()
                err = h.stderr()
                warnings = [line for line in err.splitlines()
                            if line.startswith("mj_host: warning: %s: " % mechanism)]
                check(rc == 0 and len(warnings) == 1 and len(err.splitlines()) == 1,
                      "--mechanism=%s on sway, a screen locker on the bus: one warning, exit 0"
                      % mechanism, rc, err)
    finally:
        if bus is not None:
            bus.close()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    routes = {"sway": sway_route, "phoc": phoc_route, "portal": portal_route}
    if ROUTE not in routes:
        sys.exit("check_wayland.py: ROUTE is sway, phoc or portal")
    if ROUTE == "portal":
        try:
            import dbusmock  # noqa: F401
        except ImportError as e:
            skip("%s cannot import dbusmock: %s (package python3-dbusmock)" % (sys.executable, e))
    try:
        routes[ROUTE]()
    except MissingCompositor as e:
        skip(str(e))
    except CompositorFailed as e:
        check(False, "the compositor starts", e)
    sys.exit(finish())


main()
