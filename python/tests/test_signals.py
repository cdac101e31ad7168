"""A signal handler that calls the binding while the main thread is inside a call.

The handler is raised at the worst moment: right after the library returned
and before the binding reads that call's text. A refused start() or
nudge_now() must still raise its own error text, and a handler's start()
or nudge_now() there raises RuntimeError; inside any other call the
handler's call runs, and the interrupted call returns its own result. A
handler raised by a timer while the main thread polls must never make the
polling raise. Nothing deadlocks. Each case runs in a process of its own,
so that a deadlock ends in a timeout and the signal disposition of the test
runner stays as it was.
"""

import ctypes
import json
import os
import subprocess
import sys
import unittest
from typing import cast

import mouse_jiggler

from . import header

INTERRUPTED = ("RuntimeError: mouse_jiggler: start() or nudge_now() called from a signal "
               "handler (or a finalizer) while a call is in progress on the same thread")

CHILD = r"""
import json, os, signal, sys
from mouse_jiggler import Jiggler, load_library

outer, inner = sys.argv[1], sys.argv[2]
events = []

def outcome(call):
    try:
        result = call()
    except Exception as e:
        return f"{type(e).__name__}: {e}"
    return f"returned {result!r}"

class Interrupting:
    # The library, with SIGUSR1 raised as soon as the named function returns.
    # Python runs the handler at its next step, still inside that window.
    def __init__(self, lib, name):
        self.lib, self.name = lib, name

    def __getattr__(self, attr):
        fn = getattr(self.lib, attr)
        if attr == self.name:
            def call(*args):
                result = fn(*args)
                events.append(f"{attr} returned {result}" if isinstance(result, int)
                              else f"{attr} returned")
                os.kill(os.getpid(), signal.SIGUSR1)
                events.append("back from the signal")
                return result
            return call
        if attr == "mj_last_error":
            def read():
                events.append("error read")
                return fn()
            return read
        return fn

lib = load_library()
j = Jiggler(lib)
try:
    j.nudge_now()  # leaves an error text for last_error to read
except Exception:
    pass
handler_calls = {
    "start": lambda: j.start(mode="fast", dry_run=True),
    "start dry run": lambda: j.start(dry_run=True),
    "nudge_now": lambda: j.nudge_now(),
    "stop": lambda: j.stop(),
    "status": lambda: j.status()["platform"],
    "last_error": lambda: j.last_error,
}
handler = {}

def on_signal(signum, frame):
    events.append("handler")
    handler["outcome"] = outcome(handler_calls[inner])
    events.append("handler done")

signal.signal(signal.SIGUSR1, on_signal)
outer_calls = {
    "nudge_now": ("mj_nudge_now", lambda w: w.nudge_now()),
    "start": ("mj_start", lambda w: w.start(mode="z", dry_run=True)),
    "status": ("mj_status", lambda w: w.status()["active"]),
    "stop": ("mj_stop", lambda w: w.stop()),
    "last_error": ("mj_last_error", lambda w: w.last_error),
}
if outer == "none":
    os.kill(os.getpid(), signal.SIGUSR1)
    result = {"outer": None}
else:
    name, call = outer_calls[outer]
    result = {"outer": outcome(lambda: call(Jiggler(Interrupting(lib, name))))}
result.update(handler=handler.get("outcome"), events=events, active=j.status()["active"])
j.stop()
print(json.dumps(result))
"""

def interrupted(fn):
    """The events of a refused call that the handler interrupted: the
    handler ran before the call read its error text."""
    return [f"{fn} returned 0", "handler", "handler done", "back from the signal", "error read"]


def interrupted_after(event):
    """The events of a call that reads no error text, interrupted as soon
    as the library returned."""
    return [event, "handler", "handler done", "back from the signal"]


def cases(h):
    no_injection, bad_mode = h.error_about("dry_run"), h.error_about("mode")
    return [
        # (outer call, handler's call, the outer's outcome, the handler's, active after, events)
        ("nudge_now", "start", f"MouseJigglerError: {no_injection}", INTERRUPTED, 0,
         interrupted("mj_nudge_now")),
        ("nudge_now", "start dry run", f"MouseJigglerError: {no_injection}", INTERRUPTED, 0,
         interrupted("mj_nudge_now")),
        ("start", "nudge_now", f"OptionsError: {bad_mode}", INTERRUPTED, 0,
         interrupted("mj_start")),
        # Calls that write no error text complete inside the interrupted one.
        ("nudge_now", "stop", f"MouseJigglerError: {no_injection}", "returned None", 0,
         interrupted("mj_nudge_now")),
        ("nudge_now", "status", f"MouseJigglerError: {no_injection}", "returned 'linux'", 0,
         interrupted("mj_nudge_now")),
        ("start", "last_error", f"OptionsError: {bad_mode}", f"returned {bad_mode!r}", 0,
         interrupted("mj_start")),
        # Inside a call that reads no error text, a start or a nudge runs,
        # and the interrupted call returns what it had read before: the
        # status and error text from before the start, a run the start made.
        ("status", "start dry run", "returned 0", "returned None", 1,
         interrupted_after("mj_status returned")),
        ("status", "nudge_now", "returned 0", f"MouseJigglerError: {no_injection}", 0,
         interrupted_after("mj_status returned")),
        ("stop", "start dry run", "returned None", "returned None", 1,
         interrupted_after("mj_stop returned 1")),
        ("last_error", "start dry run", f"returned {no_injection!r}", "returned None", 1,
         interrupted_after("mj_last_error returned")),
        # Outside any call the handler's start is an ordinary one.
        ("none", "start dry run", None, "returned None", 1, ["handler", "handler done"]),
    ]


# The main thread polls status(), stop() and last_error while a timer's
# handler starts a run or nudges, 2 ms after the last one ended: many of
# those handlers run inside one of the polling calls. argv: the status members
# (JSON), the seconds to poll.
POLLING = r"""
import json, signal, sys, time
import mouse_jiggler
from mouse_jiggler import Jiggler

members, seconds = json.loads(sys.argv[1]), float(sys.argv[2])
j = Jiggler()
counts = {"handlers": 0, "inside a call": 0, "polls": 0}
faults = []

def on_alarm(signum, frame):
    counts["handlers"] += 1
    # The lock is held by this thread, the main one, only inside a call.
    counts["inside a call"] += mouse_jiggler._LOCK._is_owned()
    if counts["handlers"] % 2:
        j.start(dry_run=True, interval_s=1)
    else:
        j.nudge_now(dry_run=True)
    # Armed again only now: a handler that interrupted this one's start()
    # would rightly be refused, which is not what this test is about.
    signal.setitimer(signal.ITIMER_REAL, 0.002)

signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.002)
# The polling goes on past the seconds, up to ten times as long, until
# enough handlers have run inside a call to show the fault if there is one.
start = time.monotonic()
def polling():
    elapsed = time.monotonic() - start
    return elapsed < seconds or (counts["inside a call"] < 20 and elapsed < 10 * seconds)
try:
    while polling():
        s = j.status()
        if list(s) != members or s["version"] != j.version or s["platform"] != "linux":
            faults.append(f"status {s!r}")
        j.stop()
        # Nothing is refused, and a start clears the text.
        if j.last_error != "":
            faults.append(f"last_error {j.last_error!r}")
        counts["polls"] += 1
finally:
    signal.setitimer(signal.ITIMER_REAL, 0)
j.stop()
print(json.dumps({"counts": counts, "faults": faults[:5]}))
"""

class SignalHandlerTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.header = header.load()
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(mouse_jiggler.__file__)))
        self.env = dict(os.environ, PYTHONPATH=package_root)

    def run_child(self, *argv, timeout=10):
        try:
            child = subprocess.run([sys.executable, "-c", *argv], env=self.env,
                                   capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("deadlock: the process hung in the handler's call")
        self.assertEqual(child.returncode, 0, child.stderr)
        return json.loads(child.stdout)

    def test_a_handler_inside_a_call_changes_nothing_it_returns_or_raises(self):
        for outer, inner, outer_outcome, handler_outcome, active, events in cases(self.header):
            with self.subTest(outer=outer, handler=inner):
                self.assertEqual(self.run_child(CHILD, outer, inner), {
                    "outer": outer_outcome, "handler": handler_outcome, "active": active,
                    "events": events})

    def test_a_timer_handler_that_starts_never_breaks_the_polling(self):
        result = self.run_child(POLLING, json.dumps(self.header.status_members), "3",
                                timeout=60)
        self.assertEqual(result["faults"], [])
        counts = result["counts"]
        # Enough handlers ran inside the polling calls for the test to mean
        # something: at a 2 ms timer, a hundred or more in 3 s.
        self.assertGreaterEqual(counts["inside a call"], 20, counts)
        self.assertGreater(counts["polls"], 0, counts)


class RaisingLibrary:
    """The library, with KeyboardInterrupt raised as soon as the named
    function returns: Ctrl-C between a call and the read of its text."""

    def __init__(self, lib, name):
        self.lib, self.name = lib, name

    def __getattr__(self, attr):
        fn = getattr(self.lib, attr)
        if attr != self.name:
            return fn

        def call(*args):
            fn(*args)
            raise KeyboardInterrupt
        return call


class InterruptedCallTest(unittest.TestCase):
    def test_an_exception_between_a_call_and_its_error_read_leaves_later_calls_working(self):
        lib = mouse_jiggler.load_library()
        j = mouse_jiggler.Jiggler(lib)
        self.addCleanup(j.stop)
        # A flag left set would refuse every later start and nudge; the
        # cleanup keeps it from reaching the tests that run after this one.
        self.addCleanup(setattr, mouse_jiggler, "_reading_error", False)
        cases = [
            ("mj_start", lambda w: w.start(dry_run=True)),
            ("mj_start", lambda w: w.start(mode="fast", dry_run=True)),
            ("mj_nudge_now", lambda w: w.nudge_now(dry_run=True)),
            ("mj_nudge_now", lambda w: w.nudge_now()),
        ]
        for name, call in cases:
            with self.subTest(name=name):
                # Not a CDLL, but it has what a Jiggler takes of one.
                raising = cast(ctypes.CDLL, RaisingLibrary(lib, name))
                with self.assertRaises(KeyboardInterrupt):
                    call(mouse_jiggler.Jiggler(raising))
                j.start(dry_run=True, interval_s=30)
                j.nudge_now(dry_run=True)
                self.assertEqual(j.status()["active"], 1)


if __name__ == "__main__":
    unittest.main()
