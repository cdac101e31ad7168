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

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT_S = 30  # for the mock to show up, however loaded the machine
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_GTK = "/usr/libexec/xdg-desktop-portal-gtk"


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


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
        config = os.path.join(tmp, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=tmp, services=services))
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(compositor_env, XDG_CURRENT_DESKTOP="sway", XDG_RUNTIME_DIR=runtime,
                   HOME=tmp, GDK_BACKEND="wayland")
        env.pop("DBUS_SESSION_BUS_ADDRESS")
        self.log = open(os.path.join(tmp, "bus.log"), "w")
        self.procs = []
        self.daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config,
                                        "--print-address=1", "--nofork"], env=env,
                                       stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.procs.append(self.daemon)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon gave no address")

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
