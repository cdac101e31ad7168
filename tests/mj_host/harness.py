"""What the command's Python checks share: the tally of their verdicts, a
wait for a condition, and a command signalled once it has begun.

It imports nothing beyond the standard library, so that it serves the
scripts run by any Python 3 as well as those that need Debian's python3-dbus.
"""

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
