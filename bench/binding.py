"""The Python binding's cost, each call beside the bare ctypes call it wraps.

Run by the Python that users of the installed package run (bench/run gives
Debian's /usr/bin/python3), against a built library:

    binding.py LIBRARY PACKAGE_DIR PYCACHE_DIR ROUNDS MIN_TIME

LIBRARY is the shared library, PACKAGE_DIR the directory that holds the
package (python/), PYCACHE_DIR where the bytecode is cached (the imports
are timed with it written), ROUNDS the rounds per pair and MIN_TIME the
seconds each measurement takes at least. As in mj_bench, a call and its
floor are measured back to back in each round, the floor first in every
other round; a ratio is the median of the rounds' ratios. Prints one JSON
line per figure with its median, its floor, the ratios' median and range
and its goal.

The floors are the bare calls through a ctypes.CDLL of the same file with
the functions declared by hand, which is what a caller without the binding
writes:

    status()        mj_status() and json.loads of its text, decoded (which
                    json.loads does faster than from the bytes)
    nudge_now()     mj_nudge_now() of the same text, already encoded
    Jiggler()       a Jiggler after the first one: 2 us at most, no floor
    import          `import ctypes, json` in a fresh process, bytecode cached
"""

import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

library, package_dir, pycache, rounds_text, min_time_text = sys.argv[1:6]
ROUNDS = int(rounds_text)
MIN_TIME = float(min_time_text)

os.environ["MOUSE_JIGGLER_LIBRARY"] = library
sys.path.insert(0, package_dir)
sys.pycache_prefix = pycache

import mouse_jiggler  # noqa: E402  (after the path is set)

bare = ctypes.CDLL(library)
bare.mj_status.restype = ctypes.c_char_p
bare.mj_status.argtypes = []
bare.mj_nudge_now.restype = ctypes.c_int32
bare.mj_nudge_now.argtypes = [ctypes.c_char_p]


def per_call(fn, count):
    """Seconds per call of fn, over count calls."""
    loop = range(count)
    start = time.perf_counter()
    for _ in loop:
        fn()
    return (time.perf_counter() - start) / count


def calibrate(fn):
    """A count of calls that takes at least MIN_TIME."""
    count = 1000
    while per_call(fn, count) * count < MIN_TIME / 4:
        count *= 2
    return max(count, int(count * MIN_TIME / (per_call(fn, count) * count)))


def pair_rounds(figure, floor):
    figure_count, floor_count = calibrate(figure), calibrate(floor)
    results = []
    for n in range(ROUNDS):
        if n % 2:
            value = per_call(figure, figure_count)
            base = per_call(floor, floor_count)
        else:
            base = per_call(floor, floor_count)
            value = per_call(figure, figure_count)
        results.append((value, base))
    return results


IMPORT_TIMER = ("import time; t = time.perf_counter(); import {}; "
                "print(time.perf_counter() - t)")


def import_seconds(modules):
    env = dict(os.environ, PYTHONPATH=package_dir, PYTHONPYCACHEPREFIX=pycache)
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    out = subprocess.run([sys.executable, "-c", IMPORT_TIMER.format(modules)], env=env,
                         check=True, capture_output=True, text=True).stdout
    return float(out)


def import_rounds():
    import_seconds("mouse_jiggler")  # writes the bytecode
    results = []
    for n in range(ROUNDS):
        if n % 2:
            value, base = import_seconds("mouse_jiggler"), import_seconds("ctypes, json")
        else:
            base, value = import_seconds("ctypes, json"), import_seconds("mouse_jiggler")
        results.append((value, base))
    return results


def absolute_rounds(figure):
    count = calibrate(figure)
    return [(per_call(figure, count), None) for _ in range(ROUNDS)]


def line(name, floor_label, unit, goal, limit, results, floor_plus=0.0):
    values = [v for v, _ in results]
    value = statistics.median(values)
    row = {"name": name, "unit": unit, "value": value, "goal": goal}
    if results[0][1] is None:
        row.update(floor=None, floor_label="-", ratio=None, spread="-", met=value <= limit)
    else:
        ratios = [v / (b + floor_plus) for v, b in results]
        ratio = statistics.median(ratios)
        row.update(floor=statistics.median(b for _, b in results) + floor_plus,
                   floor_label=floor_label, ratio=ratio,
                   spread=f"{min(ratios):.2f}-{max(ratios):.2f}", met=ratio <= limit)
    print(json.dumps(row), flush=True)


def main():
    j = mouse_jiggler.Jiggler()
    j.start(dry_run=True, interval_s=3600)
    text = b'{"dry_run":true}'
    try:
        status, nudge = bare.mj_status, bare.mj_nudge_now
        line("status() during a run", "bare mj_status() + json.loads", "s", "<= 1.2", 1.2,
             pair_rounds(j.status, lambda: json.loads(status().decode())))
        line("nudge_now(dry_run=True)", "bare mj_nudge_now() of the text", "s", "<= 3", 3.0,
             pair_rounds(lambda: j.nudge_now(dry_run=True), lambda: nudge(text)))
    finally:
        j.stop()
    line("Jiggler() after the first", "-", "s", "<= 2 us", 2e-6,
         absolute_rounds(mouse_jiggler.Jiggler))
    line("import mouse_jiggler", "import ctypes, json", "s", "<= 1.6", 1.6, import_rounds())


if __name__ == "__main__":
    main()
