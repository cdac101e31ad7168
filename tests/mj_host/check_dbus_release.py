"""What mj_host holds goes back on every way out, to the peer that granted
it, against real dbus-daemons on private buses.

The services are python3-dbusmock stand-ins of this project's own
(dbusmock_screensaver.py; dbusmock_portal_registry.py stands in for
xdg-desktop-portal itself, as the real portal never gives up its name
while it runs). What is checked is read from them: the calls mj_host made
and what it left held.

GROUP signals: SIGHUP ends a run as SIGTERM does; a broken pipe (`mj_host
--json | head -c1`) releases first, then ends by SIGPIPE where SIGPIPE was
at its default, or exits 1 with the write error where it was ignored; a
stop signal with the pipe gone ends by that signal; SIGTERM while Inhibit
waits for a reply that never comes ends the run within a second.
GROUP granter: a service that gives up its name, or hands it over to
another, while it stays on the bus gets the release itself, and the
message says the name was given up.

    check_dbus_release.py HOST GROUP

Run by the Python that sees python3-dbusmock (Debian's /usr/bin/python3);
exits 77 (skipped) when dbus-daemon or python3-dbusmock is missing.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the fixture is imported from the source tree
import dbus_fixture as fx  # noqa: E402
from dbus_fixture import OPTIONS, Host, Session, calls, check, last_record, wait_until  # noqa: E402

HOST, GROUP = fx.host_and_group(("signals", "granter"))
FIRST_COOKIE = 4096  # the stand-in's first cookie


def released(what, mock):
    """Inhibit, then UnInhibit of the cookie it granted, and nothing held."""
    log = calls(mock)
    names = [n for n, _ in log]
    check(names[:1] == ["Inhibit"] and names[-1:] == ["UnInhibit"]
          and log[-1][1] == [FIRST_COOKIE] and mock.GetInhibitors() == [],
          what + ": UnInhibit(%d) of the granted cookie, nothing left held" % FIRST_COOKIE,
          log, mock.GetInhibitors())


def sighup(tmp):
    what = "SIGHUP during a screensaver run"
    with Session(os.path.join(tmp, "sighup")) as s:
        mock = s.screensaver()
        host = Host(s.env(), "--mechanism=screensaver", "--json", OPTIONS)
        host.wait_for(lambda r: r["holding"] == 1 and r["performed"] >= 1)
        host.proc.send_signal(signal.SIGHUP)
        status, lines, err = host.finish()
        record = last_record(lines)
        check(status == -signal.SIGHUP and err == "", what + ": ends by SIGHUP, silently",
              status, err)
        check(record.get("holding") == 0 and record.get("error") == "",
              what + ": the last line shows the hold given back", record)
        released(what, mock)


def host_stopped(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def broken_pipe(tmp, name, signals, want_status, want_err, stop=None):
    """mj_host --json into a pipe whose reader goes: `head -c1`, or, with
    `stop`, a reader that closes while the host is held stopped, after
    which the host gets `stop` (Ctrl-C reaching mj_host | jq)."""
    what = name
    with Session(os.path.join(tmp, re.sub(r"\W+", "-", name))) as s:
        mock = s.screensaver()
        host = subprocess.Popen(["env", *signals, HOST, "--mechanism=screensaver", "--json",
                                 OPTIONS], env=s.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        if stop is None:
            head = subprocess.run(["head", "-c1"], stdin=host.stdout, capture_output=True,
                                  timeout=fx.LIMIT_S)
            host.stdout.close()
            check(head.stdout == b"{", what + ": head read the first byte", head.stdout)
        else:
            host.stdout.readline()
            host.send_signal(signal.SIGSTOP)
            wait_until(lambda: host_stopped(host.pid))
            host.stdout.close()
            host.send_signal(stop)
            host.send_signal(signal.SIGCONT)
        try:
            host.wait(fx.LIMIT_S)
        except subprocess.TimeoutExpired:
            host.kill()
            host.wait()
        err = host.stderr.read().decode()
        check(host.returncode == want_status and err == want_err,
              what + ": exit %d, standard error %r" % (want_status, want_err),
              host.returncode, err)
        released(what, mock)


def never_answered(tmp):
    """SIGTERM while Inhibit's reply is awaited and never comes."""
    what = "SIGTERM while Inhibit is never answered"
    with Session(os.path.join(tmp, "never-answered")) as s:
        started = os.path.join(s.tmp, "inhibit-started")
        s.screensaver({"inhibit_delay_s": 120, "inhibit_started": started})
        host = Host(s.env(), "--mechanism=screensaver", "--json", "--seconds=60")
        wait_until(lambda: os.path.exists(started) or host.proc.poll() is not None)
        sent = time.monotonic()
        host.proc.send_signal(signal.SIGTERM)
        try:
            host.proc.wait(fx.LIMIT_S)
        except subprocess.TimeoutExpired:
            pass
        took = time.monotonic() - sent
        status, lines, err = host.finish()
        check(status == -signal.SIGTERM and took < 1.0,
              what + ": ends by SIGTERM within 1 s of it (%.2f s)" % took, status, err)
        check(err == "" and lines == [], what + ": nothing said, no reading shown", err, lines)


# how the granter lets its name go: "released" gives it up, "handed over"
# lets another service take it over
GRANTERS = [("screensaver", "released"), ("screensaver", "handed over"),
            ("portal", "released"), ("portal", "handed over")]


def granter_keeps_its_grant(tmp, route, how):
    what = "%s, its name %s while the granter stays on the bus" % (route, how)
    name = "org.freedesktop.ScreenSaver" if route == "screensaver" \
        else "org.freedesktop.portal.Desktop"
    path = "/org/freedesktop/ScreenSaver" if route == "screensaver" \
        else "/org/freedesktop/portal/desktop"
    template = os.path.join(fx.HERE, "dbusmock_screensaver.py" if route == "screensaver"
                            else "dbusmock_portal_registry.py")
    with Session(os.path.join(tmp, "%s-%s" % (route, how.replace(" ", "-")))) as s:
        s.mock(template, name)
        granter = s.session_bus.get_name_owner(name)
        mock = s.mock_iface(s.session_bus, granter, path)
        host = Host(s.env(), "--mechanism=" + route, "--json", OPTIONS, "--seconds=60")
        host.wait_for(lambda r: r["holding"] == 1)
        successor = None
        if how == "released":
            mock.ReleaseName()
        else:
            s.mock(template, name)
            wait_until(lambda: s.session_bus.get_name_owner(name) != granter)
            successor = s.mock_iface(s.session_bus, s.session_bus.get_name_owner(name), path)
        status, lines, err = host.finish()
        given_up = "mj_host: %s: %s was given up by its owner %s, which granted the hold and " \
                   "gets it back\n" % (route, name, granter)
        check(status == 1 and err == given_up, what + ": exit 1, the message says so",
              status, err, given_up)
        check("was given up" in last_record(lines).get("error", ""),
              what + ": the last line's error too", last_record(lines))
        if route == "screensaver":
            released(what, mock)
        else:
            held = [str(i[3]) for i in mock.GetInhibitors()]
            check(held == ["closed"],
                  what + ": the granter's Request was closed", held)
        if successor is not None:
            check(calls(successor) == [], what + ": nothing is called on the new owner",
                  calls(successor))


def main():
    with tempfile.TemporaryDirectory(prefix="mj_host_release.") as tmp:
        if GROUP == "signals":
            default = ("--default-signal=INT,PIPE",)
            ignored = ("--default-signal=INT", "--ignore-signal=PIPE")
            fx.parallel(
                lambda: sighup(tmp),
                lambda: broken_pipe(tmp, "| head -c1, SIGPIPE at its default", default,
                                    -signal.SIGPIPE, ""),
                lambda: broken_pipe(tmp, "| head -c1, SIGPIPE ignored", ignored, 1,
                                    "mj_host: write error: Broken pipe\n"),
                lambda: broken_pipe(tmp, "SIGINT with the pipe's reader gone", default,
                                    -signal.SIGINT, "", stop=signal.SIGINT),
                lambda: never_answered(tmp))
        else:
            fx.parallel(*[lambda r=r, h=h: granter_keeps_its_grant(tmp, r, h)
                          for r, h in GRANTERS])
    return fx.finish()


if __name__ == "__main__":
    sys.exit(main())
