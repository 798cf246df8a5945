#!/usr/bin/env bash
# How an install's flushes weigh on the install and on the other programs writing the same disk:
# fresh installs of a large tree and of a tree of small files by the engine, each beside an
# editor that saves 1 MiB with fsync four times a second, against the same editor with no
# install running. With QUARN_BENCH_BASELINE set to the quarn-install of another build (one that
# flushed the whole file system, say), the same installs by it, in turn with this build's. It
# reports; it never fails a build.
#
#   bench/quarn_flush_bench.sh [BUILD_DIR]
#
# QUARN_BENCH_BASELINE   another build's quarn-install to compare with (default: none)
# QUARN_FLUSH_MIB        size of the large tree in MiB (default 2048)
# QUARN_FLUSH_SMALL_FILES  files of the tree of small files, 0.5 to 96 KiB each (default 20000)
# QUARN_FLUSH_RUNS       installs of each tree by each engine, in turn (default 2)
# QUARN_FLUSH_OTHER_MIB  MiB another program writes, unflushed, right before each install
#                        (default 512; 0: none): a flush of the whole file system waits for them
# QUARN_BENCH_DIR        where the depots, the CDN's folders and the installs are made (default
#                        $TMPDIR): the disk measured
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
engine=$build/libs/quarn-core/quarn-install
baseline=${QUARN_BENCH_BASELINE:-}
builder=$build/tests/tools/depot-builder/depot-builder
fake=$build/tests/orvane-fake-cdn
for p in "$engine" "$builder" "$fake"; do
  [ -x "$p" ] || { echo "quarn_flush_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
mib=${QUARN_FLUSH_MIB:-2048}
small_files=${QUARN_FLUSH_SMALL_FILES:-20000}
runs=${QUARN_FLUSH_RUNS:-2}
other_mib=${QUARN_FLUSH_OTHER_MIB:-512}

work=$(mktemp -d "${QUARN_BENCH_DIR:-${TMPDIR:-/tmp}}/quarn-flush-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"; }
field() { sed -n "s/^$1: //p" "$2"; }

echo "== quarn_flush_bench: a ${mib} MiB tree and one of ${small_files} small files, ${runs} runs each," \
  "${other_mib} MiB written unflushed by another program before each install, in $work" \
  "($(stat -f -c %T "$work")), load average $(cut -d' ' -f1-3 /proc/loadavg)"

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

sync
editor_start "$work/alone.txt"
sleep 15
editor_stop
read -r alone_n alone_p50 alone_p90 <"$work/alone.txt"
echo "-- editor alone: $alone_n saves, p50 $alone_p50 ms, p90 $alone_p90 ms"

engines=("this build:$engine")
[ -n "$baseline" ] && engines+=("baseline:$baseline")
declare -A seconds p90s p50s
for t in large small; do
  for r in $(seq "$runs"); do
    for e in "${engines[@]}"; do
      name=${e%%:*} tool=${e#*:}
      rm -rf "$work/inst" "$work/other"
      sync
      if [ "$other_mib" -gt 0 ]; then
        dd if=/dev/zero of="$work/other" bs=1M count="$other_mib" status=none
      fi
      editor_start "$work/editor.txt"
      start=$(date +%s.%N)
      "$tool" --manifest-url "http://127.0.0.1:${port[$t]}/version.json" --dir "$work/inst" >"$work/engine.out" || true
      end=$(date +%s.%N)
      editor_stop
      took=$(/usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.2f}')" "$start" "$end")
      read -r n p50 p90 <"$work/editor.txt"
      echo "-- $t tree, $name, run $r: $(field result "$work/engine.out") in $took s; editor beside it:" \
        "$n saves, p50 $p50 ms, p90 $p90 ms; load average $(cut -d' ' -f1 /proc/loadavg)"
      seconds[$t,$name]+="$took "
      p50s[$t,$name]+="$p50 "
      p90s[$t,$name]+="$p90 "
    done
  done
done

median() { /usr/bin/python3 -c "import statistics, sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" $1; }
ratio() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[1]) / max(float(sys.argv[2]), 0.001):.2f}')" "$1" "$2"; }
for t in large small; do
  mine=$(median "${seconds[$t,this build]}")
  mine_p90=$(median "${p90s[$t,this build]}")
  if [ -n "$baseline" ]; then
    base=$(median "${seconds[$t,baseline]}")
    base_p90=$(median "${p90s[$t,baseline]}")
    echo "RATIO fresh install of the $t tree, this build vs the baseline: $(ratio "$mine" "$base")x" \
      "($mine s vs $base s; target <= 1.1x); editor p90 beside the baseline's install $base_p90 ms"
  fi
  echo "RATIO editor's save p90 beside the install of the $t tree vs no install:" \
    "$(ratio "$mine_p90" "$alone_p90")x ($mine_p90 ms vs $alone_p90 ms; target <= 2x)"
done
