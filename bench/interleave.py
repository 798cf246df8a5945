#!/usr/bin/env python3
"""Times two commands as whole processes, in turn (A B A B ...), after one warm-up of each.

  interleave.py --name NAME --runs N [--before CMD] --a LABEL CMD --b LABEL CMD [--target T]

Each command is run by bash (pipelines allowed); --before runs before every run of either side
(e.g. to remove what the last run wrote). Wall time is measured around the process; peak memory
is the largest resident set of the process and the children it waited for (wait4). Printed: the
median, minimum and maximum of each side, and the median of the per-pair ratios A/B with their
range. The last line, "RATIO NAME: ...", is what `make bench` gathers into its summary. Exit 0
always: a benchmark reports, it does not judge.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def run(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(["bash", "-c", cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace").strip()
    proc.stderr.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss / 1024.0, proc.returncode, err


def spread(values):
    return f"{statistics.median(values):.3f} (min {min(values):.3f}, max {max(values):.3f})"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--name", required=True)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--before", default="")
    p.add_argument("--a", nargs=2, required=True, metavar=("LABEL", "CMD"))
    p.add_argument("--b", nargs=2, required=True, metavar=("LABEL", "CMD"))
    p.add_argument("--target", default="")
    args = p.parse_args()
    sides = [args.a, args.b]
    walls = [[], []]
    rss = [[], []]
    failed = False
    for i in range(args.runs + 1):
        for s, (label, cmd) in enumerate(sides):
            if args.before:
                subprocess.run(["bash", "-c", args.before], check=False)
            wall, peak, code, err = run(cmd)
            if code != 0:
                print(f"  {label}: exit {code}: {err[-300:]}")
                failed = True
            if i > 0:  # the first round warms the caches
                walls[s].append(wall)
                rss[s].append(peak)
    for s, (label, _) in enumerate(sides):
        print(f"  {label:<44} wall s {spread(walls[s])}   peak MiB {statistics.median(rss[s]):.1f}")
    ratios = [a / b for a, b in zip(walls[0], walls[1])]
    mem = statistics.median(rss[0]) / statistics.median(rss[1])
    target = f", target {args.target}" if args.target else ""
    note = " (some runs failed)" if failed else ""
    print(f"RATIO {args.name}: {statistics.median(ratios):.2f}x time "
          f"(pairs {min(ratios):.2f}-{max(ratios):.2f}, {args.runs} interleaved runs), "
          f"{mem:.2f}x peak memory ({statistics.median(rss[0]):.1f} vs "
          f"{statistics.median(rss[1]):.1f} MiB){target}{note}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
