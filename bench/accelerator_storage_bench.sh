#!/usr/bin/env bash
# The Accelerator storage walk beside `du -s --apparent-size -B1` on a generated cache of 50,000
# files. It reports; it never fails a build.
#
#   bench/accelerator_storage_bench.sh [BUILD_DIR]
#
# ACCEL_BENCH_DIR    where the tree goes (default $TMPDIR)
# ACCEL_BENCH_FILES  how many files (default 50000; the ratio is the same at 200000, and making
#                    the tree is most of the run)
#
# The tree looks like an Accelerator's storage folder: a few cache folders of 256 sub-folders each
# holding small files of varied sizes, logs and a configuration at the top. Both commands run
# three times on a warm page cache; the best wall time of each is reported with their ratio
# (above 1: the walk took longer). The walk's totals are checked against find's.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool=$build/bench/accelerator_storage_tool
[ -x "$tool" ] || { echo "accelerator_storage_bench: $tool is not built (the benchmarks target builds it)"; exit 0; }
command -v du >/dev/null || { echo "accelerator_storage_bench: du is not installed"; exit 0; }
. "$(dirname "$0")/lib/timing.sh"

files=${ACCEL_BENCH_FILES:-50000}
work=$(mktemp -d "${ACCEL_BENCH_DIR:-${TMPDIR:-/tmp}}/accel-storage-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$files" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
with open(os.path.join(root, "unity-accelerator.cfg"), "w") as f:
    f.write('{"ProtobufPort": 10080}')
for name in ("agent.log", "agent.log.1"):
    with open(os.path.join(root, name), "wb") as f:
        f.write(b"x" * 4096)
dirs = [os.path.join(root, f"cachedb{c}", f"{b:02x}") for c in range(4) for b in range(256)]
for d in dirs:
    os.makedirs(d)
payload = os.urandom(8192)
for i in range(total):
    with open(os.path.join(dirs[i % len(dirs)], f"{i:08x}.bin"), "wb") as f:
        f.write(payload[: rng.randrange(1, 8192)])
PY

read -r ours_bytes ours_files _ < <("$tool" "$work")
find_bytes=$(find "$work" -type f -printf '%s\n' | awk '{s+=$1} END {printf "%d", s}')
find_files=$(find "$work" -type f | wc -l)
echo "accelerator storage walk: $ours_files files, $ours_bytes bytes (find: $find_files files, $find_bytes bytes)"
[ "$ours_bytes" = "$find_bytes" ] && [ "$ours_files" = "$find_files" ] || echo "accelerator storage walk: totals differ from find's"

du -s --apparent-size -B1 "$work" >/dev/null  # warm the page cache
ours=$(best "$tool" "$work")
reference du -s --apparent-size -B1 "$work"
theirs=$(best du -s --apparent-size -B1 "$work")
report "accelerator storage walk vs du ($files files)" "$ours" "$theirs"
