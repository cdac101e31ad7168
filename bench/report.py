"""Turns mj_bench's JSON and mj_schedule's lines into one table of ratios."""

import json
import sys


def medians(path):
    with open(path) as f:
        doc = json.load(f)
    out = {}
    for b in doc["benchmarks"]:
        if b.get("aggregate_name", "median") == "median":
            out[b["run_name"]] = b
    return doc["context"], out


def find(runs, prefix):
    for name, b in runs.items():
        if name.startswith(prefix):
            return b
    raise KeyError(prefix)


def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale


def rows(runs):
    pairs = [
        ("mj_status during a run", "BM_status/real_time/threads:1", "BM_floor_status_snprintf",
         "one snprintf of the document", 1.2),
        ("mj_nudge_now, six keys", "BM_nudge_now", "BM_floor_six_searches",
         "six strstr + strtod", 1.5),
        ("start and stop cycle", "BM_start_stop", "BM_floor_thread_cycle",
         "pthread_create + cv wait + join", 1.3),
        ("mj_stop while the worker waits", "BM_stop_latency", "BM_floor_stop_latency",
         "broadcast + join", 1.5),
    ]
    for label, fig, flo, floor_label, goal in pairs:
        f, g = ns(find(runs, fig)), ns(find(runs, flo))
        yield label, f"{f:,.0f} ns", f"{g:,.0f} ns ({floor_label})", f / g, f"<= {goal}", f / g <= goal

    # Each thread's real time per call; the calls of all threads add up.
    one = 1e9 / ns(find(runs, "BM_status/real_time/threads:1"))
    eight = 8 * 1e9 / ns(find(runs, "BM_status/real_time/threads:8"))
    yield ("mj_status from 8 threads, calls/s", f"{eight / 1e6:,.2f} M/s", f"{one / 1e6:,.2f} M/s (1 thread)",
           eight / one, "report (one lock)", None)

    for size in ("1048576", "4194304"):
        f = find(runs, f"BM_nudge_now_big/{size}")
        g = find(runs, f"BM_floor_strstr_big/{size}")
        per_f = 1e9 / f["bytes_per_second"]
        per_g = 1e9 / g["bytes_per_second"]
        mib = int(size) >> 20
        yield (f"reading a {mib} MiB text, per byte", f"{per_f:.3f} ns", f"{per_g:.3f} ns (one strstr pass)",
               per_f / per_g, "6 to 9 (six scans)", None)


def schedule_rows(path):
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            has_floor = r["floor"] > 0
            floor = f"{r['floor']:.4g} {r['unit']} (bare 250 ms waits)" if has_floor else "-"
            ratio = r["value"] / r["floor"] if has_floor else None
            yield (r["name"], f"{r['value']:.4g} {r['unit']}", floor, ratio, r["goal"], r["met"])


def main():
    context, runs = medians(sys.argv[1])
    table = list(rows(runs)) + list(schedule_rows(sys.argv[2]))
    print(f"host: {context.get('host_name', '?')}, {context.get('num_cpus', '?')} CPUs at "
          f"{context.get('mhz_per_cpu', '?')} MHz, load {context.get('load_avg', '?')}")
    print()
    print("| figure | value | floor | ratio | goal | met |")
    print("|---|---|---|---|---|---|")
    for label, value, floor, ratio, goal, met in table:
        mark = "" if met is None else ("yes" if met else "NO")
        shown = "-" if ratio is None else f"{ratio:.2f}"
        print(f"| {label} | {value} | {floor} | {shown} | {goal} | {mark} |")


if __name__ == "__main__":
    main()
