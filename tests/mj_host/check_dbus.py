"""mj_host's D-Bus mechanisms against real dbus-daemons on private buses.

The services are python-dbusmock mocks: logind's template on a private
"system" bus, and templates of this project's own for
org.freedesktop.ScreenSaver (dbusmock_screensaver.py) and for a portal back
end (dbusmock_portal_impl.py), which the real xdg-desktop-portal fronts, as
on a desktop. These checks are of the calls mj_host makes and of what it
leaves held, read from the mocks (their call logs and inhibitor lists), not
of a desktop's reaction: there is no desktop here.

For ROUTE (portal, screensaver or logind): the calls at the start, at each
counted nudge and at the end, the end reached by --seconds, SIGINT and
SIGTERM alike, with nothing left held; a service that leaves the bus during
a run stops the run at once with exit 1 and a message; a service that is
missing makes the mechanism exit 1 before starting, with its reason.
For auto: its order (portal, then screensaver) and its message when
nothing works.

    check_dbus.py HOST ROUTE [XDG_DESKTOP_PORTAL]

Run by the Python that sees python3-dbusmock (Debian's /usr/bin/python3).
Exits 77 (skipped) when dbus-daemon, python3-dbusmock or, for the portal
and auto, xdg-desktop-portal is missing.
"""

import os
import re
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the fixture is imported from the source tree
import dbus_fixture as fx  # noqa: E402
from dbus_fixture import Host, Session, calls, check, last_record, run, wait_until  # noqa: E402

HOST = sys.argv[1]
ROUTE = sys.argv[2]
# A service that leaves must stop the run within about a second (the host
# checks ten times a second); the bound leaves room for a loaded machine.
GONE_LIMIT_S = 3.0
OPTIONS = '{"interval_s":1}'

if ROUTE not in ("portal", "screensaver", "logind", "auto"):
    sys.exit("check_dbus.py: ROUTE is portal, screensaver, logind or auto")
fx.setup(HOST, ROUTE in ("portal", "auto"), sys.argv[3] if len(sys.argv) > 3 else None)
dbus = fx.dbus


# How each route's service is started, what it has held while a run goes
# on, and what it records: the mock's calls checked against what the route
# must do at the start, at each nudge and at the end.
class Route:
    def __init__(self, name, service):
        self.name = name
        self.service = service

    def start(self, s):
        raise NotImplementedError


class ScreenSaverRoute(Route):
    def __init__(self):
        super().__init__("screensaver", "org.freedesktop.ScreenSaver")

    def start(self, s):
        self.mock = s.screensaver()
        self.other = s.mock_iface(s.session_bus, self.service, "/ScreenSaver")

    def held(self):
        return [tuple(str(x) for x in i[1:]) for i in self.mock.GetInhibitors()]

    def check_calls(self, what, record):
        log = calls(self.mock)
        names = [n for n, _ in log]
        performed = record.get("performed", -1)
        check(performed >= 1, what + ": nudges were carried out", record)
        check(names == ["Inhibit"] + ["SimulateUserActivity"] * performed + ["UnInhibit"],
              what + ": Inhibit, a SimulateUserActivity for each nudge performed (%d), "
              "UnInhibit" % performed, log)
        if names and names[0] == "Inhibit":
            application, reason = log[0][1]
            check(application == "mj_host" and reason != "",
                  what + ": Inhibit(\"mj_host\", a reason)", log[0])
        check(calls(self.other) == [], what + ": nothing is called on /ScreenSaver",
              calls(self.other))


class PortalRoute(Route):
    HANDLE = re.compile(r"^/org/freedesktop/portal/desktop/request/1_[0-9]+/mj_host_[0-9a-f]{32}$")

    def __init__(self):
        super().__init__("portal", "org.freedesktop.portal.Desktop")

    def start(self, s):
        self.mock, self.proc = s.portal()

    def entries(self):
        return [tuple(str(x) if not isinstance(x, dbus.UInt32) else int(x) for x in i)
                for i in self.mock.GetInhibitors()]

    def held(self):
        return [e for e in self.entries() if e[4] == "held"]

    def check_calls(self, what, record):
        log = calls(self.mock)
        check([n for n, _ in log] == ["Inhibit"],
              what + ": the portal forwarded one Inhibit to the back end", log)
        entries = self.entries()
        if not check(len(entries) == 1, what + ": one inhibition", entries):
            return
        handle, window, flags, reason, state = entries[0]
        check(window == "" and flags == 8 and reason != "",
              what + ": window \"\", flags 8 (Idle), a reason", entries[0])
        check(self.HANDLE.match(handle) is not None,
              what + ": the Request is the one the handle_token names", handle)
        check(state == "closed by its caller",
              what + ": mj_host closed the Request before it left the bus", state)


class LogindRoute(Route):
    def __init__(self):
        super().__init__("logind", "org.freedesktop.login1")

    def start(self, s):
        self.mock = s.logind()
        self.manager = dbus.Interface(self.mock.proxy_object, "org.freedesktop.login1.Manager")

    def held(self):
        return [tuple(str(x) for x in i[:4]) for i in self.manager.ListInhibitors()]

    def check_calls(self, what, record):
        log = calls(self.mock)
        check([n for n, _ in log] == ["Inhibit"], what + ": one Inhibit call", log)
        if log and log[0][0] == "Inhibit":
            what_, who, why, mode = [str(a) for a in log[0][1]]
            check((what_, who, mode) == ("idle", "mj_host", "block") and why != "",
                  what + ": Inhibit(\"idle\", \"mj_host\", a reason, \"block\")", log[0])


ROUTES = {r.name: r for r in (ScreenSaverRoute(), PortalRoute(), LogindRoute())}
STOPS = [("--seconds", None), ("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM)]


def check_run(tmp, route, stop, sig):
    """A run to its end by `stop`, and the calls it made."""
    what = "%s, stopped by %s" % (route.name, stop)
    with Session(os.path.join(tmp, "run-%s-%s" % (route.name, stop))) as s:
        route.start(s)
        args = ["--mechanism=" + route.name, "--json", "--options=" + OPTIONS]
        if sig is None:
            args.append("--seconds=3")
        host = Host(s.env(), *args)
        # Held, and (for a mechanism that nudges) a nudge carried out.
        host.wait_for(lambda r: r["holding"] == 1 and (r["performed"] >= 1 or route.name != "screensaver"))
        held = route.held()
        check(len(held) == 1, what + ": one inhibitor held during the run", held)
        if sig is not None:
            host.proc.send_signal(sig)
        status, lines, err = host.finish()
        expected = 0 if sig is None else -sig
        check(status == expected, what + ": exit status %d" % expected, status, err)
        record = last_record(lines)
        check(record.get("mechanism") == route.name and record.get("holding") == 0
              and record.get("error") == "",
              what + ": the last line names %s, holding 0, no error" % route.name, record)
        check(wait_until(lambda: route.held() == [], 5), what + ": nothing is left held",
              route.held())
        route.check_calls(what, record)


def check_command_run(tmp, route):
    """A command kept awake: held from before it starts until it ends,
    given back after, with the command's exit status; the status lines
    on standard error, standard output the command's."""
    what = "%s, kept awake while a command runs" % route.name
    with Session(os.path.join(tmp, "command-" + route.name)) as s:
        route.start(s)
        # The command tells the test what is held at its start by writing
        # a line, then runs on for two seconds.
        host = Host(s.env(), "--mechanism=" + route.name, "--json", "--options=" + OPTIONS,
                    "--", "sh", "-c", "echo started; sleep 2; exit 4")
        check(wait_until(lambda: host.lines == ["started"]), what + ": the command started",
              host.lines)
        held = route.held()
        check(len(held) == 1, what + ": one inhibitor held when the command starts", held)
        status, lines, err = host.finish()
        check(status == 4 and lines == ["started"], what + ": its exit status, 4, and its "
              "output alone on standard output", status, lines, err)
        record = last_record(err.splitlines())
        check(record.get("mechanism") == route.name and record.get("holding") == 0
              and record.get("error") == "",
              what + ": the last line, on standard error, shows holding 0", err)
        check(wait_until(lambda: route.held() == [], 5), what + ": nothing is left held",
              route.held())
        route.check_calls(what, record)


def check_service_leaves(tmp, route):
    """The service leaves the bus during a run: the run stops at once."""
    what = "%s, its service leaving the bus" % route.name
    with Session(os.path.join(tmp, "gone-" + route.name)) as s:
        route.start(s)
        host = Host(s.env(), "--mechanism=" + route.name, "--json", "--options=" + OPTIONS,
                    "--seconds=60")
        host.wait_for(lambda r: r["holding"] == 1)
        bus = s.system_bus if route.name == "logind" else s.session_bus
        service = s.procs[-1]
        service.kill()
        wait_until(lambda: not bus.name_has_owner(route.service))
        left = time.monotonic()
        wait_until(lambda: host.proc.poll() is not None, GONE_LIMIT_S + 5)
        took = time.monotonic() - left
        status, lines, err = host.finish()
        check(took < GONE_LIMIT_S, what + ": the run stopped %.2f s after" % took)
        check(status == 1, what + ": exit status 1", status, err)
        check(re.search(r"^mj_host: %s: %s left the bus" % (route.name, re.escape(route.service)),
                        err, re.M) is not None, what + ": a message names the service", err)
        record = last_record(lines)
        check(record.get("holding") == 0 and "left the bus" in record.get("error", ""),
              what + ": the last line shows holding 0 and the failure", record)


def check_signal_during_call(tmp):
    """SIGTERM while mj_host waits for Inhibit's reply: the call still
    completes, and the inhibitor it took is given back on the way out."""
    what = "screensaver, SIGTERM while Inhibit is on its way"
    with Session(os.path.join(tmp, "signal-during-call")) as s:
        started = os.path.join(tmp, "inhibit-started")
        mock = s.screensaver({"inhibit_delay_s": 0.3, "inhibit_started": started})
        host = Host(s.env(), "--mechanism=screensaver", "--json", "--seconds=30")
        wait_until(lambda: os.path.exists(started) or host.proc.poll() is not None)
        host.proc.send_signal(signal.SIGTERM)
        status, lines, err = host.finish()
        check(status == -signal.SIGTERM, what + ": ended by SIGTERM", status, err)
        check(mock.GetInhibitors() == [] and [n for n, _ in calls(mock)] == ["Inhibit", "UnInhibit"],
              what + ": Inhibit, then UnInhibit", calls(mock), mock.GetInhibitors())


def check_missing(tmp, route):
    """Named explicitly with its service missing: exit 1 before starting."""
    with Session(os.path.join(tmp, "missing-" + route.name)) as s:
        cases = [("its service not on the bus", s.env(),
                  r"org\.freedesktop\.DBus\.Error\.ServiceUnknown: .*%s" % re.escape(route.service))]
        if route.name != "logind":
            env = s.env()
            del env["DBUS_SESSION_BUS_ADDRESS"]
            cases.append(("no session bus", env, r"no session bus: DBUS_SESSION_BUS_ADDRESS"))
        for case, env, reason in cases:
            what = "%s, %s" % (route.name, case)
            status, lines, err = run(env, "--mechanism=" + route.name, "--seconds=5")
            check(status == 1 and lines == [], what + ": exit 1 before starting", status, lines)
            check(re.match(r"mj_host: %s: %s" % (route.name, reason), err) is not None,
                  what + ": the reason", err)


def check_portal_without_back_end(tmp):
    """xdg-desktop-portal runs, but no back end inhibits: the portal has no
    Inhibit interface, and the mechanism says so."""
    what = "portal, no back end that inhibits"
    with Session(os.path.join(tmp, "portal-no-back-end")) as s:
        s.portal(back_end=False)
        status, lines, err = run(s.env(), "--mechanism=portal", "--seconds=5")
        check(status == 1 and lines == [], what + ": exit 1 before starting", status, lines)
        check(err == "mj_host: portal: no portal back end for Inhibit is installed "
              "(xdg-desktop-portal-gnome, -kde or -gtk)\n",
              what + ": the reason names the back ends to install", err)


def check_portal_registry(tmp):
    """A portal with the host registry (xdg-desktop-portal 1.18 and later,
    which Debian 12 lacks, so python3-dbusmock's stand-in for the portal):
    mj_host registers its application ID before any other call to it, and
    a refused ID ends the run before it starts, with the portal's reason."""
    for n, (case, parameters) in enumerate((("", None),
                                            (", the ID refused", {"register_error": "no such ID"}))):
        what = "portal with the host registry" + case
        with Session(os.path.join(tmp, "portal-registry-%d" % n)) as s:
            s.mock(os.path.join(fx.HERE, "dbusmock_portal_registry.py"),
                   "org.freedesktop.portal.Desktop", parameters=parameters)
            mock = s.mock_iface(s.session_bus, "org.freedesktop.portal.Desktop",
                                "/org/freedesktop/portal/desktop")
            status, lines, err = run(s.env(), "--mechanism=portal", "--json", "--seconds=1")
            order = [str(c) for c in mock.GetCallOrder()]
            held = [tuple(x if isinstance(x, str) else int(x) for x in i)
                    for i in mock.GetInhibitors()]
            if parameters is None:
                check(status == 0 and last_record(lines).get("error") == "",
                      what + ": exit 0", status, err)
                check(order[:1] == ["org.freedesktop.host.portal.Registry.Register"]
                      and "org.freedesktop.portal.Inhibit.Inhibit" in order,
                      what + ": Register comes before any other call, then Inhibit", order)
                check(len(held) == 1 and held[0][:2] == ("libmouse_jiggler.mj_host", 8)
                      and held[0][3] == "closed",
                      what + ": one inhibition under mj_host's ID, closed at the end", held)
            else:
                check(status == 1 and lines == [] and held == [],
                      what + ": exit 1 before starting, nothing held", status, lines, held)
                check(err == "mj_host: portal: org.freedesktop.portal.Error.InvalidArgument: "
                      "no such ID\n", what + ": the portal's reason", err)


def check_nudge(tmp, route):
    """--nudge: one SimulateUserActivity for screensaver, nothing held; a
    usage error for the mechanisms that only hold."""
    what = "%s, --nudge" % route.name
    with Session(os.path.join(tmp, "nudge-" + route.name)) as s:
        route.start(s)
        status, lines, err = run(s.env(), "--nudge", "--mechanism=" + route.name, "--json")
        if route.name == "screensaver":
            check(status == 0, what + ": exit 0", status, err)
            check(calls(route.mock) == [("SimulateUserActivity", [])],
                  what + ": one SimulateUserActivity and nothing else", calls(route.mock))
            check(last_record(lines).get("performed") == 1, what + ": performed 1", lines)
        else:
            check(status == 2, what + ": a usage error, exit 2", status, err)
            check(calls(route.mock) == [], what + ": no call", calls(route.mock))


def auto_reasons(err):
    """auto's reasons, as {route: reason}, and whether the hint follows."""
    reasons = dict(re.findall(r"^  (\w+): (.*)$", err, re.M))
    # The last line is a suggestion, not a status.
    hint = err.endswith("\nmj_host: to see the library's schedule alone, with nothing kept "
                        "awake, try --mechanism=none\n")
    return reasons, hint


def check_auto(tmp):
    with Session(os.path.join(tmp, "auto")) as s:
        # Nothing works: no display, no session bus.
        env = s.env()
        del env["DBUS_SESSION_BUS_ADDRESS"]
        status, lines, err = run(env, "--seconds=5")
        reasons, hint = auto_reasons(err)
        check(status == 1 and lines == [], "auto, nothing works: exit 1 before starting",
              status, lines, err)
        check(list(reasons) == ["wayland", "x11", "gnome", "portal", "screensaver"] and hint,
              "auto, nothing works: a line for wayland, x11, gnome, portal and screensaver, in "
              "that order, and a hint naming --mechanism=none", err)
        check(reasons.get("wayland") in ("WAYLAND_DISPLAY is not set",
                                         "built without Wayland support")
              and reasons.get("x11") == "DISPLAY is not set"
              and reasons.get("gnome", "").startswith("no session bus")
              and reasons.get("portal", "").startswith("no session bus")
              and reasons.get("screensaver", "").startswith("no session bus"),
              "auto, nothing works: each route's reason", reasons)

        # A session bus with nothing on it.
        status, lines, err = run(s.env(), "--seconds=5")
        reasons, hint = auto_reasons(err)
        unknown = "org.freedesktop.DBus.Error.ServiceUnknown: "
        check(status == 1 and reasons.get("portal", "").startswith(unknown)
              and reasons.get("screensaver", "").startswith(unknown) and hint,
              "auto, an empty session bus: ServiceUnknown for portal and screensaver", err)
        check(reasons.get("gnome") == "org.gnome.SessionManager is not on the session bus "
              "(this is not a GNOME session)",
              "auto, an empty session bus: gnome says the session manager is missing", reasons)

        # The ScreenSaver service alone: auto takes it.
        screensaver = s.screensaver()
        status, lines, err = run(s.env(), "--json", "--seconds=1")
        check(status == 0 and last_record(lines).get("mechanism") == "screensaver",
              "auto, no portal: screensaver is taken", status, err, last_record(lines))
        check([n for n, _ in calls(screensaver)] == ["Inhibit", "UnInhibit"],
              "auto, no portal: screensaver's Inhibit and UnInhibit", calls(screensaver))
        screensaver.ClearCalls()

        # The portal too: auto takes the portal and leaves the screen saver be.
        back_end, _ = s.portal()
        status, lines, err = run(s.env(), "--json", "--seconds=1")
        check(status == 0 and last_record(lines).get("mechanism") == "portal",
              "auto, portal and screensaver: portal is taken", status, err, last_record(lines))
        check([n for n, _ in calls(back_end)] == ["Inhibit"] and calls(screensaver) == [],
              "auto, portal and screensaver: the portal's Inhibit, no call on the screen saver",
              calls(back_end), calls(screensaver))


def main():
    with tempfile.TemporaryDirectory(prefix="mj_host_dbus.") as tmp:
        if ROUTE == "auto":
            check_auto(tmp)
        else:
            route = ROUTES[ROUTE]
            for stop, sig in STOPS:
                check_run(tmp, route, stop, sig)
            check_command_run(tmp, route)
            check_service_leaves(tmp, route)
            check_missing(tmp, route)
            check_nudge(tmp, route)
            if ROUTE == "portal":
                check_portal_without_back_end(tmp)
                check_portal_registry(tmp)
            if ROUTE == "screensaver":
                check_signal_during_call(tmp)
    return fx.finish()


if __name__ == "__main__":
    sys.exit(main())
