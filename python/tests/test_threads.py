"""Threads sharing the binding: every text they get back is whole and their own.

The library rewrites its status and error buffers on each call. Pollers read
the status while starters reset the state (which empties the error text) and
refusers make calls that fail with one message or the other; each thread
keeps whatever it saw that was not the whole text of its own call. A child
forked while another thread holds the binding's lock must still be able to
call.
"""

import os
import signal
import threading
import time
import unittest

import mouse_jiggler
from mouse_jiggler import Jiggler, MouseJigglerError

NO_INJECTION = "input injection is Windows-only (use dry_run on this platform)"
BAD_MODE = 'mode must be "zen" or "move"'
ERROR_TEXTS = {"options must be a JSON object", BAD_MODE, NO_INJECTION, "pthread_create failed"}
STATUS_KEYS = [
    "active", "mode", "interval_s", "dx", "dy", "only_when_idle", "dry_run", "nudges",
    "skipped", "failed", "idle_s", "since_last_nudge_s", "next_nudge_in_s", "running_s",
    "last_reset_idle", "last_method", "platform", "mechanism", "version",
]

SECONDS = 3.0


def poll(j):
    s = j.status()
    if list(s) != STATUS_KEYS or s["version"] != j.version:
        return f"status {s!r}"
    return None


def start_and_stop(j):
    j.start(dry_run=True, interval_s=1)
    j.stop()
    return None


def refused(call, expected):
    def attempt(j):
        try:
            call(j)
        except MouseJigglerError as e:
            message = str(e)
            if message != expected:
                known = "one of the four" if message in ERROR_TEXTS else "not an error text"
                return f"{message!r} instead of {expected!r} ({known})"
            return None
        return "no refusal"
    return attempt


ROLES = [
    ("poller", poll),
    ("poller", poll),
    ("starter", start_and_stop),
    ("starter", start_and_stop),
    ("refused nudge", refused(lambda j: j.nudge_now(), NO_INJECTION)),
    ("refused start", refused(lambda j: j.start(mode="z", dry_run=True), BAD_MODE)),
]


class ThreadsTest(unittest.TestCase):
    def test_every_text_is_whole_and_its_own(self):
        j = Jiggler()
        self.addCleanup(j.stop)
        deadline = time.monotonic() + SECONDS
        faults: dict[int, list[str]] = {i: [] for i in range(len(ROLES))}
        calls = {i: 0 for i in range(len(ROLES))}

        def run(i, step):
            while time.monotonic() < deadline:
                try:
                    fault = step(j)
                except (ValueError, MouseJigglerError) as e:  # JSONDecodeError is a ValueError
                    fault = f"{type(e).__name__}: {e}"
                calls[i] += 1
                if fault:
                    faults[i].append(fault)

        threads = [threading.Thread(target=run, args=(i, step)) for i, (_, step) in enumerate(ROLES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        report = []
        for i, (role, _) in enumerate(ROLES):
            seen = faults[i]
            if seen:
                samples = "; ".join(sorted(set(seen))[:3])
                report.append(f"{role}: {len(seen)} of {calls[i]} calls wrong, e.g. {samples}")
            self.assertGreater(calls[i], 0, role)
        if report:
            self.fail("\n" + "\n".join(report))


class ForkTest(unittest.TestCase):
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
        pid = os.fork()
        if pid == 0:
            # The parent kills a child that hangs here.
            os._exit(0 if j.status()["platform"] == "linux" else 1)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                self.assertEqual(os.waitstatus_to_exitcode(status), 0)
                return
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        self.fail("the child hung on the lock that another thread held at the fork")


if __name__ == "__main__":
    unittest.main()
