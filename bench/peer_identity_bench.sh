#!/usr/bin/env bash
# Finding the process behind a session-channel connection among many idle processes, beside
# `ss -tnp` doing the same lookup. It reports; it never fails a build.
#
#   bench/peer_identity_bench.sh [BUILD_DIR]
#
# PEER_BENCH_PROCESSES  idle processes started beside what the machine already runs (default 1000)
# PEER_BENCH_FDS        socket descriptors each of them holds (default 16)
# PEER_BENCH_RUNS       interleaved runs of each command (default 9)
#
# 1. identify_peer inside one process, as the accept loop calls it: the kernel's TCP table over
#    netlink, one walk of every /proc/<pid>/fd, then the owner's stat, exe, cmdline and owner;
#    the median and p99 of 60 calls, first on the machine as it is, then with the idle
#    processes added.
# 2. The lookup alone as a whole process (peer_identity_tool lookup) beside
#    `ss -tnpH 'sport = :PEER and dport = :LISTEN'`, which reads the same table and walks the
#    same descriptors to name the owner. Ratio above 1: the lookup took longer.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bench/peer_identity_tool
count=${PEER_BENCH_PROCESSES:-1000}
fds=${PEER_BENCH_FDS:-16}
runs=${PEER_BENCH_RUNS:-9}
[ -x "$tool" ] || { echo "peer_identity_bench: $tool is not built"; exit 0; }
command -v ss >/dev/null || { echo "peer_identity_bench: ss (iproute2) is not installed"; exit 0; }

work=$(mktemp -d "${TMPDIR:-/tmp}/peer-identity-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_line() {
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  echo "peer_identity_bench: $2 did not start"
  exit 0
}

processes() { find /proc -maxdepth 1 -name '[0-9]*' | wc -l; }
sockets() { find /proc/[0-9]*/fd -lname 'socket:*' 2>/dev/null | wc -l; }

echo "-- identify_peer, 60 calls (median ms, p99 ms)"
read -r median p99 _ < <("$tool" identify 60)
echo "  as the machine is ($(processes) processes, $(sockets) sockets): $median, $p99"

"$tool" idle "$count" "$fds" >"$work/idle.out" &
pids+=($!)
wait_for_line "$work/idle.out" "the idle processes"
read -r median p99 _ < <("$tool" identify 60)
echo "  with $count idle processes more ($(processes) processes, $(sockets) sockets): $median, $p99"

"$tool" pair >"$work/pair.out" &
pids+=($!)
wait_for_line "$work/pair.out" "the connected pair"
read -r listen peer owner <"$work/pair.out"
found=$("$tool" lookup "$peer" "$listen" || true)
oracle=$(ss -tnpH "sport = :$peer and dport = :$listen" | sed -n 's/.*pid=\([0-9]*\).*/\1/p')
echo "-- the owner of 127.0.0.1:$peer -> 127.0.0.1:$listen: lookup says $found, ss says $oracle, it is $owner"
/usr/bin/python3 "$here/interleave.py" --name "peer lookup among $count idle processes vs ss -tnp" \
  --runs "$runs" \
  --a "peer_identity_tool lookup" "$tool lookup $peer $listen" \
  --b "ss -tnpH (same connection)" "ss -tnpH 'sport = :$peer and dport = :$listen'"
