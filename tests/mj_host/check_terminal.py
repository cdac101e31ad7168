"""mj_host on a pseudo-terminal of a set width.

It rewrites one status line in place (carriage return, clear to the end of
the line) with a bar counting down to the next nudge, and ends that line
only after the final status. The line never reaches the terminal's last
column, so it never wraps: narrower, the bar shrinks, then goes, then the
running time, then the words that tell least, and "next nudge in N s"
stays whole; the line is cut only where that alone does not fit. A resize
is followed, and SIGTERM still ends it with the final status shown.

    check_mj_host_terminal.py HOST
"""

import errno
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time

sys.dont_write_bytecode = True  # the module is imported from the source tree
import harness  # noqa: E402
from harness import LIMIT_S  # noqa: E402

HOST = sys.argv[1]
OPTIONS = '{"dry_run":true,"interval_s":2}'
REWRITE = b"\r\x1b[K"


def check(ok, what, terminal=None):
    """harness's check, a failure shown with what the terminal got."""
    details = [] if terminal is None else ["terminal output: %r" % terminal.output]
    return harness.check(ok, what, *details)


def set_width(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


class Terminal:
    """mj_host with a pseudo-terminal of `columns` columns as its standard
    output and controlling terminal, so that a resize reaches it as
    SIGWINCH."""

    def __init__(self, columns, *args):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                set_width(sys.stdout.fileno(), columns)
                os.execv(HOST, [HOST, "--mechanism=none", *args])
            finally:
                os._exit(127)
        self.output = b""
        self.status = None

    def _read(self, timeout):
        """Adds what comes within timeout seconds; False once output ends."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.fd, 4096)
        except OSError as e:  # EIO: the host has ended
            if e.errno != errno.EIO:
                raise
            data = b""
        self.output += data
        return data != b""

    def until(self, condition):
        """Reads until condition(self) holds; False if output ends first or
        LIMIT_S passes."""
        deadline = time.monotonic() + LIMIT_S
        while not condition(self):
            if time.monotonic() > deadline or not self._read(0.1):
                return condition(self)
        return True

    def finish(self):
        """Reads to the end of output and returns the wait status."""
        deadline = time.monotonic() + LIMIT_S
        while time.monotonic() < deadline and self._read(0.1):
            pass
        if time.monotonic() >= deadline:
            os.kill(self.pid, signal.SIGKILL)
        _, self.status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        return self.status

    def first_line(self):
        return self.output.split(b"\r\n", 1)[0]

    def rest(self):
        """What follows the first line: the rewritten status line."""
        parts = self.output.split(b"\r\n", 1)
        return parts[1] if len(parts) == 2 else b""

    def readings(self):
        """Each reading as shown, without the control sequence before it
        nor the line end after the last. One not yet followed by another
        nor ended may still be on its way, and is left out."""
        parts = self.rest().split(REWRITE)[1:]
        if parts and not parts[-1].endswith(b"\r\n"):
            parts.pop()
        return [r.replace(b"\r\n", b"").decode() for r in parts]


STARTED = re.compile(rb"mouse_jiggler \S+: background run started, nudges carried out by none \(none\)")


def line_faults(t, columns):
    """What is wrong with the output as a whole: it must be the started
    line, then one line of readings, each drawn over the one before, ended
    only after the last, and none reaching the last column."""
    rest = t.rest()
    faults = []
    if STARTED.fullmatch(t.first_line()) is None:
        faults.append("the first line is not the started line")
    if not rest.startswith(REWRITE):
        faults.append("the status does not start by clearing the line")
    if b"\n" in rest[:-1] or not rest.endswith(b"\r\n"):
        faults.append("the status line is not ended once, after the last reading")
    faults += ["%r is wider than %d columns less one" % (r, columns)
               for r in t.readings() if len(r) > columns - 1]
    return faults


def run_with_countdown():
    """Four seconds at 80 columns: the bar counts down between nudges."""
    t = Terminal(80, "--seconds", "4", "--options", OPTIONS)
    status = t.finish()
    readings = t.readings()
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "80 columns: exit status 0", t)
    faults = line_faults(t, 80)
    check(not faults, "80 columns: one status line, rewritten in place " + "; ".join(faults), t)
    check(len(readings) >= 4, "80 columns: %d readings, at least 4 in 4 s" % len(readings), t)
    check(bool(readings) and re.fullmatch(r"none  stopped  nudges [1-9]\d*  .*", readings[-1]) is not None,
          "80 columns: the last reading is the stopped run's", t)
    # interval 2 s, readings every second: the bar is full just after a
    # nudge and half empty one second before the next.
    for bar, next_s in (("#" * 20, 2), ("#" * 10 + "-" * 10, 1)):
        shown = "[%s] next nudge in %d s" % (bar, next_s)
        check(any(shown in r for r in readings), "80 columns: the bar " + shown, t)


# columns, the first reading, the stopped run's (a run of no time: no
# nudge, 2 s to the first). 0 is a terminal that does not tell its width.
FITTED = [
    (0, "none  active  nudges 0  [####################] next nudge in 2 s  running 0 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (200, "none  active  nudges 0  [####################] next nudge in 2 s  running 0 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (66, "none  active  nudges 0  [########] next nudge in 2 s  running 0 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (63, "none  active  nudges 0  [#####] next nudge in 2 s  running 0 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (62, "none  active  nudges 0  next nudge in 2 s  running 0 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (55, "none  active  nudges 0  next nudge in 2 s  running 0 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (54, "none  active  nudges 0  next nudge in 2 s",
     "none  stopped  nudges 0  no counted nudge yet"),
    (42, "none  active  nudges 0  next nudge in 2 s", "none  stopped  nudges 0"),
    (40, "none  nudges 0  next nudge in 2 s", "none  stopped  nudges 0"),
    (26, "next nudge in 2 s", "none  stopped  nudges 0"),
    (18, "next nudge in 2 s", "stopped  nudges 0"),
    (12, "next nudge ", "stopped"),
]


def run_fitted():
    for columns, active, stopped in FITTED:
        t = Terminal(columns, "--seconds", "0", "--options", OPTIONS)
        t.finish()
        faults = line_faults(t, columns or 80)
        check(not faults and t.readings() == [active, stopped],
              "%d columns: %r %s" % (columns, t.readings(), "; ".join(faults)), t)


def run_narrow_hour():
    """40 columns, an hour's interval: the widest count of seconds stays
    whole in every reading ("next nudge in 3600 s", not "... in 3")."""
    t = Terminal(40, "--seconds", "2", "--interval", "3600")
    status = t.finish()
    readings = t.readings()
    active = [r for r in readings if "stopped" not in r]
    faults = line_faults(t, 40)
    check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0 and not faults and active
          and all(re.search(r"(^|  )next nudge in 3[56]\d\d s($|  )", r) for r in active),
          "40 columns, interval 3600: every reading fits and shows the seconds whole: %r %s"
          % (readings, "; ".join(faults)), t)


def run_resized():
    """40 columns, then 100, then 30; SIGTERM at the end."""
    t = Terminal(40, "--options", OPTIONS)
    t.until(lambda t: t.readings())
    check(t.readings() and all(len(r) <= 39 for r in t.readings()),
          "resize: the first reading fits 40 columns: %r" % t.readings(), t)
    set_width(t.fd, 100)
    widened = len(t.readings())
    check(t.until(lambda t: any("[" in r for r in t.readings()[widened:])),
          "resize: the bar shows once widened to 100 columns", t)
    set_width(t.fd, 30)
    narrowed = len(t.readings())

    def fitting(t):
        return [i for i, r in enumerate(t.readings()) if i >= narrowed and len(r) <= 29]

    if not check(t.until(fitting), "resize: a reading fits once narrowed to 30 columns", t):
        os.kill(t.pid, signal.SIGKILL)
        t.finish()
        return
    first = fitting(t)[0]
    t.until(lambda t: len(t.readings()) > first + 1)  # one reading more, from the clock
    os.kill(t.pid, signal.SIGTERM)
    status = t.finish()
    after = t.readings()[first:]
    check(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGTERM,
          "resize: ended by SIGTERM (wait status %r)" % status, t)
    check(len(after) >= 2 and all(len(r) <= 29 for r in after),
          "resize: every later reading fits 30 columns: %r" % after, t)
    check(bool(after) and after[-1].startswith("none  stopped") and t.output.endswith(b"\r\n"),
          "resize: the final status is shown and its line ended", t)


run_with_countdown()
run_fitted()
run_narrow_hour()
run_resized()
sys.exit(1 if harness.failed() else 0)
