"""A signal handler that calls the binding while the main thread is inside a call.

The handler is raised at the worst moment: right after the library refused a
call and before the binding reads that refusal's error text. The interrupted
call must still raise its own text; the handler's call either completes or
raises RuntimeError, and nothing deadlocks. Each case runs in a process of
its own, so that a deadlock ends in a timeout and the signal disposition of
the test runner stays as it was.
"""

import json
import os
import subprocess
import sys
import unittest

import mouse_jiggler

NO_INJECTION = "input injection is Windows-only (use dry_run on this platform)"
BAD_MODE = 'mode must be "zen" or "move"'
INTERRUPTED = ("RuntimeError: mouse_jiggler: start() or nudge_now() called from a signal "
               "handler (or a finalizer) while a call is in progress on the same thread")

CHILD = r"""
import json, os, signal, sys
from mouse_jiggler import Jiggler, MouseJigglerError, find_library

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
                events.append(f"{attr} returned {result}")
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

lib = find_library()
j = Jiggler(lib)  # declares the library's functions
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


CASES = [
    # (outer call, handler's call, the outer's outcome, the handler's, active after, events)
    ("nudge_now", "start", f"MouseJigglerError: {NO_INJECTION}", INTERRUPTED, 0,
     interrupted("mj_nudge_now")),
    ("nudge_now", "start dry run", f"MouseJigglerError: {NO_INJECTION}", INTERRUPTED, 0,
     interrupted("mj_nudge_now")),
    ("start", "nudge_now", f"MouseJigglerError: {BAD_MODE}", INTERRUPTED, 0,
     interrupted("mj_start")),
    # Calls that write no error text complete inside the interrupted one.
    ("nudge_now", "stop", f"MouseJigglerError: {NO_INJECTION}", "returned None", 0,
     interrupted("mj_nudge_now")),
    ("nudge_now", "status", f"MouseJigglerError: {NO_INJECTION}", "returned 'linux'", 0,
     interrupted("mj_nudge_now")),
    ("start", "last_error", f"MouseJigglerError: {BAD_MODE}", f"returned {BAD_MODE!r}", 0,
     interrupted("mj_start")),
    # Outside any call the handler's start is an ordinary one.
    ("none", "start dry run", None, "returned None", 1, ["handler", "handler done"]),
]


class SignalHandlerTest(unittest.TestCase):
    maxDiff = None

    def test_a_handler_inside_a_refused_call_changes_nothing_it_raises(self):
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(mouse_jiggler.__file__)))
        env = dict(os.environ, PYTHONPATH=package_root)
        for outer, inner, outer_outcome, handler_outcome, active, events in CASES:
            with self.subTest(outer=outer, handler=inner):
                try:
                    child = subprocess.run([sys.executable, "-c", CHILD, outer, inner], env=env,
                                           capture_output=True, text=True, timeout=10)
                except subprocess.TimeoutExpired:
                    self.fail("deadlock: the process hung in the handler's call")
                self.assertEqual(child.returncode, 0, child.stderr)
                self.assertEqual(json.loads(child.stdout), {
                    "outer": outer_outcome, "handler": handler_outcome, "active": active,
                    "events": events})


if __name__ == "__main__":
    unittest.main()
