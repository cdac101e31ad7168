"""mj_host's wake-ups during a run at the library's default interval (a
nudge a minute), beside the library's own worker in the same process: the
voluntary context switches of each thread over the same seconds, read from
/proc. The worker is the floor (it ticks four times a second, as the
library is made to); the goal is the host's threads at most one wake-up a
second above it. Measured piped, as a service runs, and with --json, which
writes a line a second.

    host_wakeups.py MJ_HOST SECONDS

Prints one JSON object per figure, in mj_schedule's form.
"""

import json
import os
import subprocess
import sys
import time

HOST, SECONDS = sys.argv[1], float(sys.argv[2])
WARM_UP_S = 1.5  # past the start and the first display


def switches(pid):
    """{thread name: voluntary context switches} of the process."""
    counts = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except FileNotFoundError:
            continue
        name = fields["Name"].strip()
        key = "worker" if name == "mj-worker" else "host:" + tid
        counts[key] = int(fields["voluntary_ctxt_switches"])
    return counts


def measure(extra):
    proc = subprocess.Popen([HOST, "--mechanism=none", "--options={}", *extra],
                            stdout=subprocess.DEVNULL)
    try:
        time.sleep(WARM_UP_S)
        before, start = switches(proc.pid), time.monotonic()
        time.sleep(SECONDS)
        after, end = switches(proc.pid), time.monotonic()
    finally:
        proc.terminate()
        proc.wait()
    secs = end - start
    worker = (after["worker"] - before["worker"]) / secs
    host = sum(after[k] - before.get(k, 0) for k in after if k != "worker") / secs
    return worker + host, worker


def figure(name, value, floor, goal, met):
    print(json.dumps({"name": name, "value": round(value, 3), "floor": round(floor, 3),
                      "ratio": round(value / floor, 3) if floor > 0 else -1, "unit": "1/s",
                      "goal": goal, "met": met, "floor_label": "the library's worker"}))


def main():
    total, worker = measure([])
    figure("mj_host wake-ups per second, piped", total, worker, "<= floor + 1",
           total <= worker + 1)
    total, worker = measure(["--json"])
    figure("mj_host wake-ups per second, --json", total, worker,
           "<= floor + 3 (a line a second: read, then written)", total <= worker + 3)


main()
