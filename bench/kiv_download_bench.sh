#!/usr/bin/env bash
# download_to_file of a 512 MiB archive on loopback beside `curl -o` followed by `sha256sum`, both
# against the same fake package repository in the same run (goal: no slower). It reports; it
# never fails a build.
#
#   bench/kiv_download_bench.sh [BUILD_DIR]
#
# KIV_BENCH_DIR  where the files are made (default $TMPDIR)
# KIV_BENCH_MIB  the archive's size in MiB (default 512)
# Ratio above 1: ours took longer.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool=$build/bench/kiv-archive-tool
fake=$build/tests/fakes/orvane-fake-kiv-registry
for x in "$tool" "$fake"; do
  [ -x "$x" ] || { echo "kiv_download_bench: $x is not built (the benchmarks target builds it)"; exit 0; }
done
for t in curl sha256sum /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "kiv_download_bench: $t is not installed"; exit 0; }
done
work=$(mktemp -d "${KIV_BENCH_DIR:-${TMPDIR:-/tmp}}/kiv-download-bench-XXXXXX")
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mib=${KIV_BENCH_MIB:-512}
mkdir "$work/root"
head -c $((mib << 20)) /dev/urandom >"$work/root/big.zip"
sha=$(sha256sum "$work/root/big.zip" | cut -d' ' -f1)
"$fake" --root "$work/root" >"$work/fake.out" &
fake_pid=$!
for _ in $(seq 100); do grep -q listening "$work/fake.out" 2>/dev/null && break; sleep 0.05; done
base=$(sed -n 's/^listening on //p' "$work/fake.out")
[ -n "$base" ] || { echo "kiv_download_bench: the fake repository did not start"; exit 0; }

. "$(dirname "$0")/lib/timing.sh"
BEST_BEFORE='rm -f "$work/out.part"'
curl_then_hash() {
  curl -sf -o "$work/out.part" "$1" && sha256sum "$work/out.part" | grep -q "^$2 "
}

ours=$(best "$tool" download "$base/big.zip" "$sha" "$work/out.part")
rm -f "$work/out.part"
"$tool" download "$base/big.zip" "$sha" "$work/out.part" >/dev/null || echo "kiv_download_bench: our download failed"
reference -f curl_then_hash
theirs=$(best curl_then_hash "$base/big.zip" "$sha")
report "download ${mib} MiB" "$ours" "$theirs"
