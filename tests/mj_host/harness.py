"""What the command's Python checks share: the tally of their verdicts, a
private dbus-daemon, and mj_host run with its output read on a thread.

It imports nothing beyond the standard library, so that it serves the
scripts run by any Python 3 as well as those that need Debian's python3-dbus.
"""

import json
import os
import signal
import subprocess
import sys
import threading
import time

LIMIT_S = 30  # for anything to show up, however loaded the machine

_failures = 0
_print_lock = threading.Lock()


def check(ok, what, *details):
    """Prints the verdict and, for a failure, each detail indented below it
    (an empty one left out). Safe to call from several threads at once."""
    global _failures
    with _print_lock:
        print(("ok     " if ok else "FAILED ") + what)
        if not ok:
            _failures += 1
            for d in details:
                if str(d) != "":
                    print("  " + str(d).replace("\n", "\n  "))
        sys.stdout.flush()
    return ok


def failed():
    """How many checks have failed so far."""
    return _failures


def finish():
    """Says how the checks went; the exit status for it."""
    print("%d failed" % _failures if _failures else "all passed")
    return 1 if _failures else 0


def wait_until(condition, limit=LIMIT_S, pause=0.02):
    """Whether condition() holds within limit seconds, asked every pause."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(pause)
    return condition()


def signalled(args, sig=signal.SIGTERM, env=None):
    """Runs args until its first line of output, then sends it sig and
    waits for its end: (first line, the rest of its output, return code).
    It is killed if it outlasts LIMIT_S."""
    proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    try:
        first = proc.stdout.readline()
        proc.send_signal(sig)
        rest, _ = proc.communicate(timeout=LIMIT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return first, rest, proc.returncode


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <listen>{listen}</listen>
  {services}
  <policy context="default">
    {users}<allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def bus_config(listen, services=None, kind="session", any_user=False):
    """A bus configuration on which anyone may own any name, send anything
    and eavesdrop. services is a directory of .service files to activate,
    "standard" for those of XDG_DATA_DIRS as a login session's bus has, or
    None for none; any_user lets other users connect, as a system bus does."""
    if services == "standard":
        services = "<standard_session_servicedirs/>"
    elif services:
        services = "<servicedir>%s</servicedir>" % services
    return BUS_CONFIG.format(kind=kind, listen=listen, services=services or "",
                             users='<allow user="*"/>\n    ' if any_user else "")


def start_bus(directory, config, procs, log, env=None, **popen):
    """Starts a dbus-daemon on config (written as directory/bus.conf) and
    returns its address once it listens. Its process is added to procs
    before that, so that whoever ends procs ends it even when it fails.
    Its output, and that of the services it activates, goes to log; the
    address comes on a pipe of its own."""
    path = os.path.join(directory, "bus.conf")
    with open(path, "w") as f:
        f.write(config)
    read_end, write_end = os.pipe()
    with os.fdopen(read_end) as address_pipe:
        try:
            p = subprocess.Popen(["dbus-daemon", "--config-file=" + path,
                                  "--print-address=%d" % write_end, "--nofork"],
                                 env=env, stdout=log, stderr=subprocess.STDOUT,
                                 pass_fds=[write_end], **popen)
        finally:
            os.close(write_end)
        procs.append(p)
        address = address_pipe.readline().strip()
    if not address:
        raise RuntimeError("dbus-daemon gave no address")
    return address


class Host:
    """mj_host running, its standard output read line by line as it comes,
    its JSON records (the "host" half of each) at hand while it runs."""

    def __init__(self, host, env, *args, signals=("--default-signal=INT",), **popen):
        # SIGINT at its default, as an interactive shell starts a command
        # (env execs mj_host in its place): mj_host keeps a SIGINT that was
        # ignored when it started, as a test runner's child may have it.
        self.started = time.monotonic()
        self.proc = subprocess.Popen(["env", *signals, host, *args], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     **popen)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def records(self):
        return [json.loads(line)["host"] for line in list(self.lines) if line.startswith("{")]

    def wait(self, limit=LIMIT_S):
        """Waits up to limit for the end, killing it past that; its status."""
        try:
            self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode

    def stderr(self):
        """Once it has ended: its standard error, its last line read."""
        self.reader.join(5)
        return self.proc.stderr.read()
