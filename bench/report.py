"""Turns the rounds of mj_bench and bench/binding.py and mj_schedule's lines into one table.

A call and its floor are measured back to back in each round, so the two
see the same load; a pair's ratio is the median of its rounds' ratios, and
the range of those ratios shows how much the load moved them.
"""

import json
import os
import statistics
import sys


def per_call(figure, floor):
    return figure / floor


def throughput_of_8(figure, floor):
    # figure: each of 8 threads' time per call; floor: one thread's.
    return 8 * floor / figure


# figure benchmark: label, floor label, goal, limit (None: reported only),
# the ratio of a round, how to show a value.
PAIRS = {
    "BM_status/real_time/threads:1": (
        "mj_status during a run", "one snprintf of the document", "<= 1.2", 1.2, per_call, "ns"),
    "BM_nudge_now": (
        "mj_nudge_now, six keys", "six strstr + strtod", "<= 1.5", 1.5, per_call, "ns"),
    "BM_start_stop/real_time": (
        "start and stop cycle", "pthread_create + cv wait + join", "<= 1.3", 1.3, per_call, "ns"),
    "BM_stop_latency/iterations:100/manual_time": (
        "mj_stop while the worker waits", "broadcast + join", "<= 1.5", 1.5, per_call, "ns"),
    "BM_status/real_time/threads:8": (
        "mj_status from 8 threads, calls/s", "1 thread", "report (one lock)", None,
        throughput_of_8, "calls"),
    "BM_nudge_now_big/1048576": (
        "reading a 1 MiB text, per byte", "one strstr pass", "6 to 9 (six scans)", None, per_call,
        "byte"),
    "BM_nudge_now_big/4194304": (
        "reading a 4 MiB text, per byte", "one strstr pass", "6 to 9 (six scans)", None, per_call,
        "byte"),
}


def show(value, kind, threads=1):
    if kind == "calls":
        return f"{threads * 1e3 / value:,.2f} M/s"
    if kind == "byte":
        return f"{value:.3f} ns"
    return f"{value:,.0f} ns"


def read_rounds(path):
    machine, rounds = None, {}
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            if "round" not in r:
                machine = r
                continue
            rounds.setdefault(r["figure"], []).append(r)
    return machine, rounds


def rows(rounds):
    for figure, (label, floor_label, goal, limit, ratio_of, kind) in PAIRS.items():
        runs = rounds[figure]
        ratios = [ratio_of(r["figure_value"], r["floor_value"]) for r in runs]
        ratio = statistics.median(ratios)
        value = statistics.median(r["figure_value"] for r in runs)
        floor = statistics.median(r["floor_value"] for r in runs)
        threads = 8 if kind == "calls" else 1
        yield (label, show(value, kind, threads), f"{show(floor, kind)} ({floor_label})", ratio,
               f"{min(ratios):.2f}-{max(ratios):.2f}", goal, None if limit is None else ratio <= limit)


def schedule_rows(path):
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            has_floor = r["floor"] > 0
            label = r.get("floor_label", "bare 250 ms waits")
            floor = f"{r['floor']:.4g} {r['unit']} ({label})" if has_floor else "-"
            ratio = r["ratio"] if has_floor else None
            yield (r["name"], f"{r['value']:.4g} {r['unit']}", floor, ratio, "-", r["goal"], r["met"])


def binding_rows(path):
    # bench/binding.py's lines, in seconds: the import in ms, the calls in ns.
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            scale, unit = (1e3, "ms") if r["value"] > 1e-4 else (1e9, "ns")
            value = f"{r['value'] * scale:,.{1 if unit == 'ms' else 0}f} {unit}"
            floor = ("-" if r["floor"] is None else
                     f"{r['floor'] * scale:,.{1 if unit == 'ms' else 0}f} {unit} ({r['floor_label']})")
            yield (f"Python: {r['name']}", value, floor, r["ratio"], r["spread"], r["goal"],
                   r["met"])


def cpu_name():
    """The CPU's model name and family as the kernel gives them (this runs
    where the benchmarks ran), or "unknown CPU"."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = fields.get("model name", "unknown CPU")
    return f"{name}, family {fields['cpu family']}" if "cpu family" in fields else name


def main():
    machine, rounds = read_rounds(sys.argv[1])
    table = list(rows(rounds)) + list(schedule_rows(sys.argv[2]))
    if len(sys.argv) > 3:
        table += list(binding_rows(sys.argv[3]))
    if len(sys.argv) > 4:
        table += list(schedule_rows(sys.argv[4]))
    count = len(next(iter(rounds.values())))
    load = ", ".join(f"{x:.2f}" for x in machine["load_avg"])
    # bench/run reports at once after the runs: the load now is the load
    # at their end.
    load_end = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"host: {machine['host']}, {machine['cpus']} CPUs ({cpu_name()}) at "
          f"{machine['mhz']} MHz, load {load} at the start and {load_end} at the end; "
          f"{count} rounds")
    print()
    print("| figure | value | floor | ratio | rounds' ratios | goal | met |")
    print("|---|---|---|---|---|---|---|")
    for label, value, floor, ratio, spread, goal, met in table:
        mark = "" if met is None else ("yes" if met else "NO")
        shown = "-" if ratio is None else f"{ratio:.2f}"
        print(f"| {label} | {value} | {floor} | {shown} | {spread} | {goal} | {mark} |")


if __name__ == "__main__":
    main()
