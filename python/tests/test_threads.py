"""Threads sharing the binding: every text they get back is whole and their own.

The library rewrites its status and error buffers on each call. Pollers read
the status while starters reset the state (which empties the error text) and
refusers make calls that fail with one message or the other; each thread
keeps whatever it saw that was not the whole text of its own call, and any
exception that it did not expect. A child
forked while another thread holds the binding's lock must still be able to
call, and one forked during a run finds it stopped.
"""

import os
import signal
import sys
import threading
import time
import unittest
import warnings

import mouse_jiggler
from mouse_jiggler import Jiggler, MouseJigglerError

from . import header
from .test_mouse_jiggler import wait_for

SECONDS = 3.0


def poll(members):
    def read(j):
        s = j.status()
        if list(s) != members or s["version"] != j.version:
            return f"status {s!r}"
        return None
    return read


def start_and_stop(j):
    j.start(dry_run=True, interval_s=1)
    j.stop()
    return None


def refused(call, expected, error_texts):
    def attempt(j):
        try:
            call(j)
        except MouseJigglerError as e:
            message = str(e)
            if message != expected:
                known = "another error text" if message in error_texts else "not an error text"
                return f"{message!r} instead of {expected!r} ({known})"
            return None
        return "no refusal"
    return attempt


def roles(h):
    texts = {e.text for e in h.error_texts}
    return [
        ("poller", poll(h.status_members)),
        ("poller", poll(h.status_members)),
        ("starter", start_and_stop),
        ("starter", start_and_stop),
        ("refused nudge", refused(lambda j: j.nudge_now(), h.error_about("dry_run"), texts)),
        ("refused start", refused(lambda j: j.start(mode="z", dry_run=True), h.error_about("mode"),
                                  texts)),
    ]


class ThreadsTest(unittest.TestCase):
    def test_every_text_is_whole_and_its_own(self):
        steps = roles(header.load())
        j = Jiggler()
        self.addCleanup(j.stop)
        deadline = time.monotonic() + SECONDS
        faults: dict[int, list[str]] = {i: [] for i in range(len(steps))}
        calls = {i: 0 for i in range(len(steps))}

        def run(i, step):
            while time.monotonic() < deadline:
                try:
                    fault = step(j)
                except Exception as e:  # nothing may escape a step: each is a fault
                    fault = f"{type(e).__name__}: {e}"
                calls[i] += 1
                if fault:
                    faults[i].append(fault)

        # Threads switch far more often than every 5 ms, Python's default,
        # so that one thread's steps run between another's.
        self.addCleanup(sys.setswitchinterval, sys.getswitchinterval())
        sys.setswitchinterval(1e-5)
        threads = [threading.Thread(target=run, args=(i, step)) for i, (_, step) in enumerate(steps)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        report = []
        for i, (role, _) in enumerate(steps):
            seen = faults[i]
            if seen:
                samples = "; ".join(sorted(set(seen))[:3])
                report.append(f"{role}: {len(seen)} of {calls[i]} calls wrong, e.g. {samples}")
            self.assertGreater(calls[i], 0, role)
        if report:
            self.fail("\n" + "\n".join(report))


def forked(child):
    """Fork; the child runs child() and exits 0 when it returns True. Returns
    the child's exit code, or fails the test when the child hangs."""
    pid = os.fork()
    if pid == 0:
        try:
            os._exit(0 if child() else 1)
        finally:
            os._exit(2)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    raise AssertionError("the child hung")


def fork_warns():
    """From 3.12 on, forking a process of several threads draws a
    DeprecationWarning in the parent."""
    return sys.version_info >= (3, 12)


class ForkTest(unittest.TestCase):
    def fork(self, child):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            code = forked(child)
        categories = {type(w.message) for w in caught if "fork" in str(w.message)}
        self.assertEqual(categories, {DeprecationWarning} if fork_warns() else set())
        return code

    def test_a_child_forked_while_another_thread_holds_the_lock_can_call(self):
        j = Jiggler()
        held, release = threading.Event(), threading.Event()

        def hold():
            with mouse_jiggler._LOCK:
                held.set()
                release.wait()

        holder = threading.Thread(target=hold)
        holder.start()
        self.addCleanup(holder.join)
        self.addCleanup(release.set)
        held.wait()
        self.assertEqual(self.fork(lambda: j.status()["platform"] == "linux"), 0)

    def test_a_child_forked_during_a_run_has_it_stopped_with_its_record(self):
        j = Jiggler()
        self.addCleanup(j.stop)
        j.start(dry_run=True, interval_s=1)
        self.assertTrue(wait_for(lambda: j.status()["nudges"] >= 1), j.status())

        def child():
            s = j.status()
            if (s["active"], s["interval_s"], s["last_method"]) != (0, 1, "dry-run"):
                return False
            if s["nudges"] < 1:
                return False
            # There is no worker to join: a stop that waited for one would
            # hang, and the parent would kill the child.
            j.stop()
            j.start(dry_run=True, interval_s=3600)
            return j.status()["active"] == 1 and j.status()["nudges"] == 0

        self.assertEqual(self.fork(child), 0)
        self.assertEqual(j.status()["active"], 1)


if __name__ == "__main__":
    unittest.main()
