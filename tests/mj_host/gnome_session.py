"""A private headless GNOME session for the command's tests.

    with GnomeSession(tmp, idle_delay=10) as g:
        subprocess.run([...], env=g.env())
        g.presence(), g.is_inhibited(8), g.idle_time_ms()

It is a real GNOME session as Debian ships it: gnome-session runs the
session "gnome" with its settings daemons, and the shell, mutter, runs
headless with a virtual monitor (no GPU, seat, logind or display manager).
Around it: a private, empty system bus (the shell will not start without
one), a private session bus that activates the desktop's services as a
login session's does, and a private HOME and XDG_RUNTIME_DIR, all set
before the session bus starts, so that what the bus activates (dconf, the
portal) works in them too.

Everything started is ended at the exit, also when the start fails: each
process it starts carries a variable naming this session in its
environment, and what is left of them (the bus's activated services, the
session's children) is found by it and ended by process id.

A session that cannot start raises Unavailable with the reason, naming the
package where one is missing.

    gnome_session.py [SECONDS]

starts one, prints how long it took to be ready and its readings every
second for SECONDS (default 15), and ends it.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import harness
from harness import bus_config, start_bus

try:
    import dbus
except ImportError as e:  # missing() says so
    dbus = None
    DBUS_ERROR = e

SESSION_MANAGER = "org.gnome.SessionManager"
SESSION_MANAGER_PATH = "/org/gnome/SessionManager"
PRESENCE_PATH = "/org/gnome/SessionManager/Presence"
PRESENCE = "org.gnome.SessionManager.Presence"
IDLE_MONITOR = "org.gnome.Mutter.IdleMonitor"
IDLE_MONITOR_PATH = "/org/gnome/Mutter/IdleMonitor/Core"
PRESENCE_IDLE = 3
INHIBIT_IDLE = 8
START_LIMIT_S = 60  # however loaded the machine; it takes a few seconds
SHELL = ["gnome-shell", "--headless", "--virtual-monitor", "1280x800", "--wayland", "--no-x11"]
MARK = "MJ_TEST_GNOME_SESSION"

# Tool, package: what the session needs besides python3-dbus.
TOOLS = [
    ("dbus-daemon", "dbus-daemon"),
    ("gnome-session", "gnome-session"),
    ("gnome-shell", "gnome-shell"),
    ("gsettings", "libglib2.0-bin"),
]

class Unavailable(Exception):
    """The session cannot start here; the message says why."""


def missing():
    """Why a session cannot start on this machine, or None."""
    for tool, package in TOOLS:
        if shutil.which(tool) is None:
            return "%s not found (package %s)" % (tool, package)
    if dbus is None:
        return "%s cannot import dbus: %s (package python3-dbus)" % (sys.executable, DBUS_ERROR)
    return None


class GnomeSession:
    def __init__(self, tmp, idle_delay=10):
        self.tmp = tmp
        self.idle_delay = idle_delay
        self.procs = []
        self.logs = []
        self.ready_s = None
        self.bus = None
        self.wayland_display = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    # The environment of everything in the session, mj_host included.
    def env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("DBUS_", "XDG_", "WAYLAND_", "GNOME_", "GDM"))
               and k not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "DESKTOP_SESSION")}
        home = os.path.join(self.tmp, "home")
        env.update(
            HOME=home,
            XDG_CONFIG_HOME=os.path.join(home, ".config"),
            XDG_CACHE_HOME=os.path.join(home, ".cache"),
            XDG_DATA_HOME=os.path.join(home, ".local", "share"),
            XDG_STATE_HOME=os.path.join(home, ".local", "state"),
            XDG_RUNTIME_DIR=os.path.join(self.tmp, "runtime"),
            XDG_DATA_DIRS=os.path.join(self.tmp, "data") + ":/usr/local/share:/usr/share",
            XDG_CONFIG_DIRS="/etc/xdg",
            XDG_CURRENT_DESKTOP="GNOME",
            XDG_SESSION_DESKTOP="gnome",
            XDG_SESSION_TYPE="wayland",
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "session", "socket"),
            DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(self.tmp, "system", "socket"),
            GIO_USE_VFS="local",
        )
        if self.wayland_display:
            env["WAYLAND_DISPLAY"] = self.wayland_display
        env[MARK] = self.tmp
        return env

    def _spawn(self, args, log_name, env=None):
        log = open(os.path.join(self.tmp, log_name + ".log"), "w")
        self.logs.append(log.name)
        p = subprocess.Popen(args, env=env or self.env(), stdin=subprocess.DEVNULL, stdout=log,
                             stderr=subprocess.STDOUT, start_new_session=True)
        log.close()
        self.procs.append(p)
        return p

    def _bus_daemon(self, name, **config):
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        log_name = name + "-bus"
        self.logs.append(os.path.join(self.tmp, log_name + ".log"))
        with open(self.logs[-1], "w") as log:
            try:
                start_bus(d, bus_config("unix:path=" + os.path.join(d, "socket"), **config),
                          self.procs, log, env=self.env(), stdin=subprocess.DEVNULL,
                          start_new_session=True)
            except RuntimeError:
                raise Unavailable("the %s bus did not start: %s"
                                  % (name, self.tail(log_name))) from None

    def start(self):
        reason = missing()
        if reason:
            raise Unavailable(reason)
        t0 = time.monotonic()
        os.makedirs(self.tmp, exist_ok=True)
        env = self.env()
        for d in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            os.makedirs(env[d], exist_ok=True)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        # The shell's entry, first in XDG_DATA_DIRS, runs it headless.
        applications = os.path.join(self.tmp, "data", "applications")
        os.makedirs(applications)
        with open("/usr/share/applications/org.gnome.Shell.desktop") as f:
            entry = f.read()
        with open(os.path.join(applications, "org.gnome.Shell.desktop"), "w") as f:
            for line in entry.splitlines():
                f.write(("Exec=" + " ".join(SHELL) if line.startswith("Exec=") else line) + "\n")

        self._bus_daemon("system", kind="system", any_user=True)
        # A login session's bus: it activates the services that
        # XDG_DATA_DIRS lists, as the desktop expects, and nothing of the
        # machine's own session.
        self._bus_daemon("session", services="standard")
        self.bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        for schema, key, value in (("org.gnome.desktop.session", "idle-delay", str(self.idle_delay)),
                                   ("org.gnome.desktop.screensaver", "lock-enabled", "false")):
            r = subprocess.run(["gsettings", "set", schema, key, value], env=env,
                               capture_output=True, text=True, timeout=30)
            if r.returncode != 0:
                raise Unavailable("gsettings set %s %s failed: %s" % (schema, key, r.stderr.strip()))
        manager = self._spawn(["gnome-session", "--session=gnome", "--builtin",
                               "--disable-acceleration-check"], "gnome-session")
        # Ready: the session manager says the session runs, and the shell's
        # idle monitor, which the presence counts by, answers.
        wait_until(lambda: self._running() or manager.poll() is not None, START_LIMIT_S)
        if manager.poll() is not None:
            raise Unavailable("gnome-session ended at its start (status %d): %s"
                              % (manager.returncode, self.tail("gnome-session", 5)))
        if not self._running():
            raise Unavailable("the GNOME session did not start within %d s: %s"
                              % (START_LIMIT_S, self.tail("gnome-session", 5)))
        self.ready_s = time.monotonic() - t0
        # The shell's Wayland socket, as a terminal in the session has it.
        for name in sorted(os.listdir(env["XDG_RUNTIME_DIR"])):
            if name.startswith("wayland-") and not name.endswith(".lock"):
                self.wayland_display = name
                break

    def _running(self):
        try:
            if not self.bus.name_has_owner(IDLE_MONITOR):
                return False
            manager = self.bus.get_object(SESSION_MANAGER, SESSION_MANAGER_PATH)
            return bool(manager.IsSessionRunning(dbus_interface=SESSION_MANAGER, timeout=5))
        except Exception:  # not there yet
            return False

    def tail(self, log_name, lines=15):
        try:
            with open(os.path.join(self.tmp, log_name + ".log"), errors="replace") as f:
                return "; ".join(line.strip() for line in f.readlines()[-lines:])
        except OSError as e:
            return str(e)

    # Readings, as a test checks the desktop's reaction.
    def presence(self):
        o = self.bus.get_object(SESSION_MANAGER, PRESENCE_PATH)
        return int(o.Get(PRESENCE, "status", dbus_interface="org.freedesktop.DBus.Properties",
                         timeout=5))

    def set_presence(self, status):
        o = self.bus.get_object(SESSION_MANAGER, PRESENCE_PATH)
        o.SetStatus(dbus.UInt32(status), dbus_interface=PRESENCE, timeout=5)

    def is_inhibited(self, flags=INHIBIT_IDLE):
        o = self.bus.get_object(SESSION_MANAGER, SESSION_MANAGER_PATH)
        return bool(o.IsInhibited(dbus.UInt32(flags), dbus_interface=SESSION_MANAGER, timeout=5))

    def inhibitors(self):
        """The session's inhibitors: (app_id, reason, flags) each."""
        o = self.bus.get_object(SESSION_MANAGER, SESSION_MANAGER_PATH)
        out = []
        for path in o.GetInhibitors(dbus_interface=SESSION_MANAGER, timeout=5):
            i = self.bus.get_object(SESSION_MANAGER, path)
            iface = SESSION_MANAGER + ".Inhibitor"
            out.append((str(i.GetAppId(dbus_interface=iface, timeout=5)),
                        str(i.GetReason(dbus_interface=iface, timeout=5)),
                        int(i.GetFlags(dbus_interface=iface, timeout=5))))
        return out

    def idle_time_ms(self):
        o = self.bus.get_object(IDLE_MONITOR, IDLE_MONITOR_PATH)
        return int(o.GetIdletime(dbus_interface=IDLE_MONITOR, timeout=5))

    def close(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None
        # The session manager first, so that it ends its session, then the
        # buses; then whatever of theirs is left, found by the mark.
        for p in self.procs:
            if p.poll() is None:
                p.terminate()
        deadline = time.monotonic() + 10
        for p in self.procs:
            try:
                p.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for sig in (signal.SIGTERM, signal.SIGKILL):
            left = marked(self.tmp)
            for pid in left:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            if not wait_until(lambda: not marked(self.tmp), 5):
                continue
            break


def marked(tmp):
    """The processes whose environment names this session."""
    want = ("%s=%s" % (MARK, tmp)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if want in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:  # gone, or not ours to read
            pass
    return found


def wait_until(condition, limit):
    """harness's, asking the session's services a little less often."""
    return harness.wait_until(condition, limit, pause=0.05)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 15
    with tempfile.TemporaryDirectory(prefix="mj-gnome.") as tmp:
        try:
            with GnomeSession(tmp) as g:
                print("ready in %.2f s" % g.ready_s)
                for _ in range(seconds):
                    print("presence %d  IsInhibited(8) %s  idle %d ms"
                          % (g.presence(), g.is_inhibited(), g.idle_time_ms()))
                    time.sleep(1)
        except Unavailable as e:
            print("unavailable: %s" % e)
            return 77
        finally:
            left = marked(tmp)
            if left:
                print("left running: %s" % left)
    return 0


if __name__ == "__main__":
    sys.exit(main())
