"""A private session bus in a headless compositor's session, for the
Wayland tests: it activates the real xdg-desktop-portal and its gtk back
end as a login session's bus does, and can start python3-dbusmock's
org.freedesktop.ScreenSaver beside them.

    bus = SessionBus(tmp, compositor.client_env())
    ...  # DBUS_SESSION_BUS_ADDRESS=bus.address
    bus.close()
"""

import os
import subprocess
import sys
import time

from harness import LIMIT_S, bus_config, start_bus

HERE = os.path.dirname(os.path.abspath(__file__))
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_GTK = "/usr/libexec/xdg-desktop-portal-gtk"


class SessionBus:
    """A private session bus that activates the real portal and its gtk
    back end, in the compositor's session: the bus's environment, which
    activated services inherit, names sway as the desktop."""

    def __init__(self, tmp, compositor_env):
        services = os.path.join(tmp, "services")
        os.makedirs(services)
        for name, program in (("org.freedesktop.portal.Desktop", PORTAL),
                              ("org.freedesktop.impl.portal.desktop.gtk", PORTAL_GTK)):
            with open(os.path.join(services, name + ".service"), "w") as f:
                f.write("[D-BUS Service]\nName=%s\nExec=%s\n" % (name, program))
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(compositor_env, XDG_CURRENT_DESKTOP="sway", XDG_RUNTIME_DIR=runtime,
                   HOME=tmp, GDK_BACKEND="wayland")
        env.pop("DBUS_SESSION_BUS_ADDRESS")
        self.log = open(os.path.join(tmp, "bus.log"), "w")
        self.procs = []
        try:
            self.address = start_bus(tmp, bus_config("unix:dir=" + tmp, services), self.procs,
                                     self.log, env=env)
        except BaseException:
            self.close()
            raise

    def screensaver_mock(self):
        """python3-dbusmock's org.freedesktop.ScreenSaver, from this
        project's template: a stand-in for a screen locker that takes the
        D-Bus inhibitor, as Plasma's does, which cannot run headless here."""
        p = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template",
                              os.path.join(HERE, "dbusmock_screensaver.py")],
                             env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                             stdout=subprocess.DEVNULL, stderr=self.log)
        self.procs.append(p)
        import dbus
        bus = dbus.bus.BusConnection(self.address)
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline and p.poll() is None:
            if bus.name_has_owner("org.freedesktop.ScreenSaver"):
                return p
            time.sleep(0.05)
        raise RuntimeError("the ScreenSaver mock did not start")

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.log.close()
