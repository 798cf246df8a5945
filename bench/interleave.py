#!/usr/bin/env python3
"""Times two commands as whole processes, in turn (A B A B ...), after one warm-up of each.

  interleave.py --name NAME --runs N [--before CMD] --a LABEL CMD --b LABEL CMD [--target T]
                [--medians FILE]

A command that is one program with its arguments (words quoted as a shell quotes them) is run
as that program, with no shell between; one that needs a shell (a pipeline, a redirection, &&)
is run by bash. --before runs before every run of either side (e.g. to remove what the last run
wrote). Each run goes through /usr/bin/time, so that the peak memory is that of the command (the
largest resident set of it and the processes it waited for), not of this interpreter, whose
pages a forked child counts until it execs, and the CPU time (user and system) of it and the
processes it waited for. Wall time is measured around it. Printed: both commands, the median,
minimum and maximum of each side's wall time, the medians of its CPU time and peak memory, the
median of the per-pair ratios A/B with their range, and the load average before and after. The
last line, "RATIO NAME: ...", is what `make bench` gathers into its summary. --medians writes each
side's median wall seconds, CPU seconds and peak MiB to FILE, A's then B's on one line, for the
script that called it. Exit 0 always: a benchmark reports, it does not judge.
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"
# Outside quotes, any of these makes a command shell syntax.
SHELL_CHARS = set("|&;<>()$`*?[]{}~\\\n")


def needs_shell(cmd):
    quote = None
    for i, c in enumerate(cmd):
        if quote:
            if c == quote:
                quote = None
            elif quote == '"' and c in "$`\\":
                return True
        elif c in "'\"":
            quote = c
        elif c in SHELL_CHARS or (c == "=" and " " not in cmd[:i]):
            return True
    return False


def argv_of(cmd):
    return ["bash", "-c", cmd] if needs_shell(cmd) else shlex.split(cmd)


def run(cmd):
    with tempfile.NamedTemporaryFile(prefix="interleave-", suffix=".rss") as rss:
        start = time.monotonic()
        proc = subprocess.Popen([TIME, "-q", "-f", "%U %S %M", "-o", rss.name] + argv_of(cmd),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        err = proc.stderr.read().decode(errors="replace").strip()
        proc.wait()
        wall = time.monotonic() - start
        lines = open(rss.name).read().split()
    # time's three figures come last; a notice of a failed command would come before them.
    fields = lines[-3:] if len(lines) >= 3 and lines[-1].isdigit() else []
    peak_kib = float(fields[2]) if fields else 0.0
    cpu = float(fields[0]) + float(fields[1]) if fields else 0.0
    return wall, peak_kib / 1024.0, cpu, proc.returncode, err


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
    p.add_argument("--medians", default="")
    args = p.parse_args()
    sides = [args.a, args.b]
    if not os.access(TIME, os.X_OK):
        print(f"  {TIME} is not installed (Debian's time): nothing measured")
        return 0
    print(f"  A, {args.a[0]}: {args.a[1]}")
    print(f"  B (reference), {args.b[0]}: {args.b[1]}")
    walls = [[], []]
    rss = [[], []]
    cpu = [[], []]
    failed = False
    load_before = os.getloadavg()[0]
    for i in range(args.runs + 1):
        for s, (label, cmd) in enumerate(sides):
            if args.before:
                subprocess.run(["bash", "-c", args.before], check=False)
            wall, peak, cpu_s, code, err = run(cmd)
            if code != 0:
                print(f"  {label}: exit {code}: {err[-300:]}")
                failed = True
            if i > 0:  # the first round warms the caches
                walls[s].append(wall)
                rss[s].append(peak)
                cpu[s].append(cpu_s)
    for s, (label, _) in enumerate(sides):
        print(f"  {label:<44} wall s {spread(walls[s])}   cpu s {statistics.median(cpu[s]):.3f}"
              f"   peak MiB {statistics.median(rss[s]):.1f}")
    if args.medians:
        with open(args.medians, "w") as f:
            f.write(" ".join(f"{statistics.median(v[s]):.4f}" for s in (0, 1)
                             for v in (walls, cpu, rss)) + "\n")
    ratios = [a / b for a, b in zip(walls[0], walls[1])]
    mem = statistics.median(rss[0]) / statistics.median(rss[1])
    target = f", target {args.target}" if args.target else ""
    note = " (some runs failed)" if failed else ""
    # The machine's load while the pairs ran: a figure taken beside other work says so.
    load = f"load average {load_before:.1f} to {os.getloadavg()[0]:.1f}"
    print(f"RATIO {args.name}: {statistics.median(ratios):.2f}x time "
          f"(pairs {min(ratios):.2f}-{max(ratios):.2f}, {args.runs} interleaved runs), "
          f"{mem:.2f}x peak memory ({statistics.median(rss[0]):.1f} vs "
          f"{statistics.median(rss[1]):.1f} MiB){target}{note}, {load}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
