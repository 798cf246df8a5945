#!/usr/bin/env bash
# The launcher's own memory over cycles of everyday work (bench/launcher_cycles.py): cycles of
# 2,000 session-channel requests, two fresh update checks and four page switches, in the real
# window against the sandbox store, on a virtual display with a private session bus and in a
# network namespace of its own (the channel's port is fixed). Prints the growth per 100 cycles
# after the warm-up (WebKit's own heap takes about 150 cycles to settle, and the strings it keeps
# of the page's calls until its collector runs add about 0.3 MiB per 100 cycles: see the
# script). QUARN_BENCH_CYCLES (300) and QUARN_BENCH_WARMUP (150) change the counts;
# QUARN_BENCH_REFERENCE=1 runs it a second time with glibc's own number of malloc arenas (eight
# per CPU) as the reference. It reports; it never fails a build.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
launcher=$build/src/orvane-launcher
sandbox=$build/tests/sandbox/orvane-sandbox
for p in "$launcher" "$sandbox" /usr/bin/WebKitWebDriver /usr/bin/xvfb-run; do
  [ -x "$p" ] || { echo "launcher_cycles_bench: $p is not there"; exit 0; }
done
cycles=${QUARN_BENCH_CYCLES:-300}
warmup=${QUARN_BENCH_WARMUP:-150}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() {
  "$here/../scripts/net-session" "$here/../scripts/gui-session" /usr/bin/python3 \
    "$here/launcher_cycles.py" "$launcher" "$sandbox" "$cycles" "$warmup" 2>"$log" ||
    { echo "launcher_cycles_bench failed:"; tail -20 "$log"; }
}
echo "== launcher_cycles_bench: $cycles cycles, the first $warmup for warm-up"
(unset MALLOC_ARENA_MAX; run)
if [[ ${QUARN_BENCH_REFERENCE:-0} == 1 ]]; then
  echo "  reference: the same with glibc's own number of malloc arenas"
  MALLOC_ARENA_MAX=$((8 * $(nproc))) run
fi
