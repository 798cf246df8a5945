#!/usr/bin/env bash
# How an install's flushes weigh on the install and on the other programs writing the same disk:
# fresh installs of a large tree and of a tree of small files by the engine, each beside an
# editor that saves 1 MiB with fsync four times a second, and the same editor with no install
# running for as long. With QUARN_BENCH_BASELINE set to the quarn-install of another build (one
# that flushed the whole file system, say), the same installs by it, in turn with this build's.
# Each tree is installed in two settings: right after another program wrote QUARN_FLUSH_OTHER_MIB
# without flushing them (a flush of the whole file system waits for those), and with nothing else
# written first (where the engine may take one flush of the file system for all its files). It
# reports; it never fails a build.
#
#   bench/quarn_flush_bench.sh [BUILD_DIR]
#
# QUARN_BENCH_BASELINE   another build's quarn-install to compare with (default: none)
# QUARN_FLUSH_MIB        size of the large tree in MiB (default 2048)
# QUARN_FLUSH_SMALL_FILES  files of the tree of small files, 0.5 to 96 KiB each (default 20000)
# QUARN_FLUSH_RUNS       rounds of each tree in each setting: in each, an install by each engine
#                        and the editor alone, in turn (default 3)
# QUARN_FLUSH_OTHER_MIB  MiB another program writes, unflushed, right before each install and
#                        each run of the editor alone in the first setting (default 512; 0: that
#                        setting is left out)
# QUARN_BENCH_DIR        where the depots, the CDN's folders and the installs are made (default
#                        $TMPDIR): the disk measured
#
# Printed for each tree and setting: each engine's wall time (median, min, max), its seconds
# outside the transfer (before the first byte and after the last: mostly the flushes, the swap
# and the state), how it flushed (its syncfs and fdatasync calls, where perf may count them),
# the editor's save p50 and p90 beside it and alone; then the per-round ratios against the
# baseline (target <= 1.1x) and of the editor's p90 beside this build's install against the
# editor alone (target <= 2x), with their ranges and the load average.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
engine=$build/libs/quarn-core/quarn-install
baseline=${QUARN_BENCH_BASELINE:-}
builder=$build/tests/tools/depot-builder/depot-builder
fake=$build/tests/orvane-fake-cdn
for p in "$engine" "$builder" "$fake" ${baseline:+"$baseline"}; do
  [ -x "$p" ] || { echo "quarn_flush_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
mib=${QUARN_FLUSH_MIB:-2048}
small_files=${QUARN_FLUSH_SMALL_FILES:-20000}
runs=${QUARN_FLUSH_RUNS:-3}
other_mib=${QUARN_FLUSH_OTHER_MIB:-512}

work=$(mktemp -d "${QUARN_BENCH_DIR:-${TMPDIR:-/tmp}}/quarn-flush-bench-XXXXXX")
pids=()
editor=
cleanup() {
  [ -n "$editor" ] && kill "$editor" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"; }
field() { sed -n "s/^$1: //p" "$2"; }
loadavg() { cut -d' ' -f1 /proc/loadavg; }

# How an engine flushed: its syncfs and fdatasync calls, counted by the kernel (perf stat on the
# system call tracepoints, which costs the run nothing measurable; strace would stop it at each).
counting=0
if command -v perf >/dev/null &&
  perf stat -x, -e syscalls:sys_enter_syncfs -o /dev/null -- true 2>/dev/null; then
  counting=1
fi

echo "== quarn_flush_bench: a ${mib} MiB tree and one of ${small_files} small files, ${runs} rounds" \
  "each, in $work ($(stat -f -c %T "$work")), load average $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$counting" = 1 ] || echo "  perf (linux-perf) is not installed or may not count system calls here: the flushes are not counted"

# The trees the install bench installs.
/usr/bin/python3 "$here/lib/bench_trees.py" "$work" "$mib" "$small_files"

# The editor: saves 1 MiB (write, fsync) every 250 ms until stopped, then prints the count and
# the 50th and 90th percentiles of a save's time in ms.
cat >"$work/editor.py" <<'PY'
import os, signal, statistics, sys, time
path, out = sys.argv[1], sys.argv[2]
stop = False
def end(*_):
    global stop
    stop = True
signal.signal(signal.SIGTERM, end)
data = os.urandom(1 << 20)
took = []
next_at = time.monotonic()
while not stop:
    t0 = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    took.append((time.monotonic() - t0) * 1000)
    next_at += 0.25
    time.sleep(max(0.0, next_at - time.monotonic()))
q = statistics.quantiles(took, n=10) if len(took) > 1 else took * 9
with open(out, "w") as f:
    f.write(f"{len(took)} {statistics.median(took):.1f} {q[8]:.1f}\n")
PY
editor_start() {  # OUT
  /usr/bin/python3 "$work/editor.py" "$work/editor-file" "$1" &
  editor=$!
}
editor_stop() {
  kill -TERM "$editor"
  wait "$editor" || true
  editor=
}

kek=$(/usr/bin/python3 -c "print(bytes(range(7, 39)).hex())")
declare -A port
for t in large small; do
  port[$t]=$(free_port)
  "$builder" --tree "$work/tree-$t" --out "$work/cdn-$t" --chunk-size $((1 << 20)) \
    --base-url "http://127.0.0.1:${port[$t]}" --kek "$kek" >/dev/null
  rm -rf "$work/tree-$t"
  "$fake" --root "$work/cdn-$t" --port "${port[$t]}" >"$work/fake-$t.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$work/fake-$t.log" && break; sleep 0.1; done
  find "$work/cdn-$t" -type f -print0 | xargs -0 cat >/dev/null
done

sides=("this build:$engine")
[ -n "$baseline" ] && sides+=("baseline:$baseline")
settings=()
[ "$other_mib" -gt 0 ] && settings+=("others")
settings+=("quiet")
setting_text() {  # SETTING
  if [ "$1" = others ]; then
    echo "${other_mib} MiB of another program's writes waiting"
  else
    echo "nothing else written first"
  fi
}
# What every run starts from: the last run's files gone and on the disk, then, in the first
# setting, the other program's writes left in the page cache.
prepare() {  # SETTING
  rm -rf "$work/inst" "$work/other"
  sync
  if [ "$1" = others ]; then
    dd if=/dev/zero of="$work/other" bs=1M count="$other_mib" status=none
  fi
}
# One line of the records for the summary: tree setting side round wall after-last-byte syncfs
# saves p50 p90 load.
records=$work/records.txt
: >"$records"
for t in large small; do
  for s in "${settings[@]}"; do
    echo "-- the $t tree, $(setting_text "$s"), load average $(loadavg)"
    for r in $(seq "$runs"); do
      round_wall=
      for e in "${sides[@]}"; do
        name=${e%%:*} tool=${e#*:}
        prepare "$s"
        count=()
        [ "$counting" = 1 ] && count=(perf stat -x, -o "$work/calls.txt"
          -e syscalls:sys_enter_syncfs,syscalls:sys_enter_fdatasync --)
        rm -f "$work/calls.txt"
        editor_start "$work/editor.txt"
        start=$(date +%s.%N)
        "${count[@]}" "$tool" --manifest-url "http://127.0.0.1:${port[$t]}/version.json" \
          --dir "$work/inst" >"$work/engine.out" || true
        end=$(date +%s.%N)
        editor_stop
        read -r took tail <<<"$(/usr/bin/python3 -c "
import sys
wall = float(sys.argv[2]) - float(sys.argv[1])
print(f'{wall:.2f} {wall - float(sys.argv[3] or 0):.2f}')" "$start" "$end" "$(field transfer_seconds "$work/engine.out")")"
        syncfs=- fdatasync=-
        if [ "$counting" = 1 ]; then
          syncfs=$(sed -n 's/^\([0-9]*\),.*sys_enter_syncfs.*/\1/p' "$work/calls.txt")
          fdatasync=$(sed -n 's/^\([0-9]*\),.*sys_enter_fdatasync.*/\1/p' "$work/calls.txt")
        fi
        read -r n p50 p90 <"$work/editor.txt"
        echo "  round $r, $name: $(field result "$work/engine.out") in $took s ($tail s outside the" \
          "transfer), $syncfs syncfs and $fdatasync fdatasync calls; editor beside it: $n saves, p50 $p50 ms, p90 $p90 ms;" \
          "load average $(loadavg)"
        echo "$t $s ${name// /_} $r $took $tail $syncfs/$fdatasync $n $p50 $p90 $(loadavg)" >>"$records"
        [ -z "$round_wall" ] && round_wall=$took
      done
      # The editor alone, as long as this round's first install took, after the same start.
      prepare "$s"
      editor_start "$work/editor.txt"
      sleep "$(/usr/bin/python3 -c "import sys; print(max(5.0, float(sys.argv[1])))" "$round_wall")"
      editor_stop
      read -r n p50 p90 <"$work/editor.txt"
      echo "  round $r, no install: editor alone $n saves, p50 $p50 ms, p90 $p90 ms; load average $(loadavg)"
      echo "$t $s no_install $r - - - $n $p50 $p90 $(loadavg)" >>"$records"
    done
  done
done

/usr/bin/python3 - "$records" "${baseline:-}" "$other_mib" <<'PY'
import statistics, sys
records, baseline, other_mib = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [l.split() for l in open(records) if l.strip()]
def of(tree, setting, side):
    return {int(r[3]): r for r in rows if r[0] == tree and r[1] == setting and r[2] == side}
def spread(values, unit=""):
    return (f"{statistics.median(values):.2f}{unit} (min {min(values):.2f}, max {max(values):.2f})"
            if values else "-")
setting_text = {"others": f"{other_mib} MiB of another program's writes waiting",
                "quiet": "nothing else written first"}
sides = ["this_build"] + (["baseline"] if baseline else [])
for tree in ("large", "small"):
    for setting in ("others", "quiet"):
        runs = {side: of(tree, setting, side) for side in sides + ["no_install"]}
        if not runs["this_build"]:
            continue
        loads = [float(r[10]) for side in runs.values() for r in side.values()]
        print(f"-- the {tree} tree, {setting_text[setting]}: {len(runs['this_build'])} rounds")
        for side in sides:
            rs = list(runs[side].values())
            calls = [r[6] for r in rs]
            flushed = ("syncfs/fdatasync calls " + ", ".join(calls)) if "-/-" not in calls else "flushes not counted"
            print(f"  {side.replace('_', ' '):<11} wall s {spread([float(r[4]) for r in rs])}, "
                  f"outside the transfer {spread([float(r[5]) for r in rs])}, {flushed}; editor "
                  f"beside it p50 {spread([float(r[8]) for r in rs], ' ms')}, "
                  f"p90 {spread([float(r[9]) for r in rs], ' ms')}")
        alone = list(runs["no_install"].values())
        print(f"  no install  editor alone p50 {spread([float(r[8]) for r in alone], ' ms')}, "
              f"p90 {spread([float(r[9]) for r in alone], ' ms')}")
        where = f"load average {min(loads):.1f} to {max(loads):.1f}"
        mine = runs["this_build"]
        if baseline:
            base = runs["baseline"]
            pairs = [float(mine[i][4]) / float(base[i][4]) for i in mine if i in base]
            print(f"RATIO fresh install of the {tree} tree, {setting_text[setting]}, this build vs "
                  f"the baseline: {statistics.median(pairs):.2f}x (pairs {min(pairs):.2f}-"
                  f"{max(pairs):.2f}, {len(pairs)} rounds; "
                  f"{statistics.median(float(r[4]) for r in mine.values()):.2f} s vs "
                  f"{statistics.median(float(r[4]) for r in base.values()):.2f} s), "
                  f"target <= 1.1x, {where}")
        alone_by = runs["no_install"]
        pairs = [float(mine[i][9]) / max(float(alone_by[i][9]), 0.1) for i in mine if i in alone_by]
        beside_base = ""
        if baseline:
            base_pairs = [float(runs["baseline"][i][9]) / max(float(alone_by[i][9]), 0.1)
                          for i in runs["baseline"] if i in alone_by]
            beside_base = f"; beside the baseline's {statistics.median(base_pairs):.2f}x"
        print(f"RATIO editor's fsync p90 beside the install of the {tree} tree, {setting_text[setting]}, "
              f"vs no install: {statistics.median(pairs):.2f}x (pairs {min(pairs):.2f}-{max(pairs):.2f}; "
              f"{statistics.median(float(r[9]) for r in mine.values()):.1f} ms vs "
              f"{statistics.median(float(r[9]) for r in alone):.1f} ms{beside_base}), target <= 2x, {where}")
PY
