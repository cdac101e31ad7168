"""What the D-Bus checks of mj_host share: private dbus-daemon buses, the
services started on them (python3-dbusmock's, and the real
xdg-desktop-portal), and mj_host run against them, its output read line by
line as it comes.

The importing script calls setup(HOST, need_portal) first, which exits 77
(skipped) when dbus-daemon, python3-dbusmock or, where it is needed,
xdg-desktop-portal is missing; a script of groups calls host_and_group().
check() and finish() are harness's, the tally of the verdicts, and check()
may be called from several threads: the cases that wait on a run are run
side by side (parallel()).
"""

import json
import os
import shutil
import subprocess
import sys
import threading

import harness
from harness import LIMIT_S, bus_config, check, start_bus, wait_until

finish = harness.finish  # the scripts' fx.finish()

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL = "/usr/libexec/xdg-desktop-portal"
DESKTOP = "mjtest"  # the .portal file's UseIn, matched with XDG_CURRENT_DESKTOP
BACK_END = "org.freedesktop.impl.portal.desktop.mjtest"
HOST = None
dbus = dbusmock = None
OPTIONS = '--options={"interval_s":1}'  # a nudge a second


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def setup(host, need_portal=False, portal=None):
    """Takes the host to run and checks what the checks need."""
    global HOST, PORTAL, dbus, dbusmock
    HOST = host
    PORTAL = portal or PORTAL
    if shutil.which("dbus-daemon") is None:
        skip("dbus-daemon not found (package dbus-daemon)")
    try:
        import dbus as dbus_module
        import dbus.bus  # noqa: F401 (BusConnection)
        import dbusmock as dbusmock_module
    except ImportError as e:
        skip("%s cannot import dbusmock: %s (package python3-dbusmock)" % (sys.executable, e))
    dbus, dbusmock = dbus_module, dbusmock_module
    if need_portal and not os.access(PORTAL, os.X_OK):
        skip("%s not found (package xdg-desktop-portal)" % PORTAL)


def host_and_group(groups):
    """HOST and GROUP from the command line, GROUP one of groups, and what
    the checks need checked as setup() does."""
    host, group = sys.argv[1], sys.argv[2]
    if group not in groups:
        sys.exit("%s: GROUP is %s or %s" % (os.path.basename(sys.argv[0]),
                                            ", ".join(groups[:-1]), groups[-1]))
    setup(host)
    return host, group


def parallel(*cases):
    """Runs each case (a function of no arguments) in a thread of its own
    and waits for them all; a case that raises counts as a failure."""
    def guarded(case):
        try:
            case()
        except Exception as e:  # noqa: BLE001 (reported as a failure)
            check(False, "%s raised %r" % (getattr(case, "__name__", case), e))
    threads = [threading.Thread(target=guarded, args=(c,)) for c in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


class Session:
    """A private session bus and a private "system" bus, and the services
    started on them; everything is ended by close(), which a with block
    calls at its end. The buses activate nothing (their service directory
    is empty), so that a service is there only when the test starts it."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.procs = []
        try:
            self.session = self._bus("session")
            self.system = self._bus("system")
            self.session_bus = dbus.bus.BusConnection(self.session)
            self.system_bus = dbus.bus.BusConnection(self.system)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _bus(self, kind):
        d = os.path.join(self.tmp, kind)
        os.makedirs(os.path.join(d, "services"))
        with open(os.path.join(d, "bus.log"), "w") as log:
            return start_bus(d, bus_config("unix:dir=" + d, os.path.join(d, "services")),
                             self.procs, log)

    def env(self):
        """mj_host's environment: these buses, and no display."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                            "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
                            "XDG_RUNTIME_DIR", "XDG_SESSION_ID")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.session
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system
        return env

    def start(self, args, name, system=False, env=None):
        """Starts a service and waits until it owns `name`."""
        log = open(os.path.join(self.tmp, name + ".log"), "w")
        p = subprocess.Popen(args, env=env or self.env(), stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(p)
        bus = self.system_bus if system else self.session_bus
        if not wait_until(lambda: bus.name_has_owner(name) or p.poll() is not None):
            raise RuntimeError("%s did not show up on the bus" % name)
        if p.poll() is not None:
            raise RuntimeError("%s ended at its start: see %s" % (args[0], log.name))
        return p

    def mock(self, template, name, system=False, parameters=None):
        args = [sys.executable, "-m", "dbusmock", "--system" if system else "--session",
                "-t", template]
        if parameters:
            args += ["-p", json.dumps(parameters)]
        return self.start(args, name, system)

    def screensaver(self, parameters=None):
        self.mock(os.path.join(HERE, "dbusmock_screensaver.py"), "org.freedesktop.ScreenSaver",
                  parameters=parameters)
        return self.mock_iface(self.session_bus, "org.freedesktop.ScreenSaver",
                               "/org/freedesktop/ScreenSaver")

    def logind(self):
        self.mock("logind", "org.freedesktop.login1", system=True)
        return self.mock_iface(self.system_bus, "org.freedesktop.login1",
                               "/org/freedesktop/login1")

    def portal(self, back_end=True):
        """The real xdg-desktop-portal, in front of the mock back end that
        a .portal file names for this desktop (or of none). Returns the
        back end's mock interface (or None) and the portal's process."""
        portals = os.path.join(self.tmp, "portals")
        os.makedirs(portals, exist_ok=True)
        mock = None
        if back_end:
            self.mock(os.path.join(HERE, "dbusmock_portal_impl.py"), BACK_END)
            mock = self.mock_iface(self.session_bus, BACK_END, "/org/freedesktop/portal/desktop")
            with open(os.path.join(portals, "mjtest.portal"), "w") as f:
                f.write("[portal]\nDBusName=%s\n"
                        "Interfaces=org.freedesktop.impl.portal.Inhibit\nUseIn=%s\n"
                        % (BACK_END, DESKTOP))
        env = self.env()
        home = os.path.join(self.tmp, "home")
        env.update(XDG_DESKTOP_PORTAL_DIR=portals, XDG_CURRENT_DESKTOP=DESKTOP, HOME=home,
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), GIO_USE_VFS="local")
        return mock, self.start([PORTAL], "org.freedesktop.portal.Desktop", env=env)

    @staticmethod
    def mock_iface(bus, name, path):
        return dbus.Interface(bus.get_object(name, path), dbusmock.MOCK_IFACE)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.procs):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Host(harness.Host):
    """mj_host running, its standard output read line by line as it comes."""

    def __init__(self, env, *args, signals=("--default-signal=INT",)):
        super().__init__(HOST, env, *args, signals=signals)

    def wait_for(self, condition):
        """Waits until a "host" record satisfies condition, or the host ends."""
        return wait_until(lambda: any(condition(r) for r in self.records())
                          or self.proc.poll() is not None)

    def finish(self):
        """Waits for the end; returns (status, stdout lines, stderr)."""
        status = self.wait(LIMIT_S)
        return status, self.lines, self.stderr()


def run(env, *args):
    """mj_host to its end; returns (status, stdout lines, stderr)."""
    return Host(env, *args).finish()


def calls(mock):
    """The mock's call log, [(method, [args...])], less the test's own
    questions to the mock."""
    return [(str(name), list(args)) for _, name, args in mock.GetCalls()
            if name not in ("GetInhibitors", "ListInhibitors")]


def last_record(lines):
    records = [json.loads(line)["host"] for line in lines if line.startswith("{")]
    return records[-1] if records else {}
