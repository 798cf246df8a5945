#!/usr/bin/env bash
# Package signatures, inspection, extraction and packing beside the command-line tools that do
# the same work, in the same run. It reports; it never fails a build.
#
#   bench/kiv_archive_bench.sh [BUILD_DIR]
#
# KIV_BENCH_DIR  where the files are made (default $TMPDIR)
# KIV_BENCH_MIB  size of the signed file and of the packed tree in MiB (default 1024 and 500)
#
# 1. verify_file_signature of a 1 GiB file beside `minisign -Vm` (goal: within 1.1x).
# 2. inspect_package_zip of a zip of 100,000 entries beside `zipinfo -1` (goal: within 1.5x).
# 3. extract_package_zip of the packed tree beside `unzip -q` (goal: within 1.5x).
# 4. pack_package of 500 MB in 20,000 files beside `zip -r -6 -X -q` (goal: within 1.5x, size
#    within 2% of zip's).
# Ratio above 1: ours took longer.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool=$build/bench/kiv-archive-tool
inspect_tool=$build/bench/kiv-inspect-tool
for t in "$tool" "$inspect_tool"; do
  [ -x "$t" ] || { echo "kiv_archive_bench: $t is not built (the benchmarks target builds it)"; exit 0; }
done
for t in minisign zipinfo unzip zip /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "kiv_archive_bench: $t is not installed"; exit 0; }
done
work=$(mktemp -d "${KIV_BENCH_DIR:-${TMPDIR:-/tmp}}/kiv-archive-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/lib/timing.sh"

sig_mib=${KIV_BENCH_MIB:-1024}
head -c $((sig_mib << 20)) /dev/urandom >"$work/big.bin"
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -W -s "$work/k.key" -m "$work/big.bin" >/dev/null
tail -1 "$work/k.pub" >"$work/k.line"
ours=$(best "$tool" verify "$work/big.bin" "$work/big.bin.minisig" "$work/k.line")
theirs=$(best minisign -Vqm "$work/big.bin" -p "$work/k.pub")
report "verify ${sig_mib} MiB" "$ours" "$theirs"
rm -f "$work/big.bin"

/usr/bin/python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("package.json", '{"name": "com.bench.many", "version": "1.0.0"}')
    for i in range(100_000):
        z.writestr(f"Assets/d{i % 100}/f{i}.txt", b"")
PY
ours=$(best "$inspect_tool" "$work/many.zip")
theirs=$(best zipinfo -1 "$work/many.zip")
report "inspect 100,000 entries" "$ours" "$theirs"

tree_mib=${KIV_BENCH_TREE_MIB:-500}
/usr/bin/python3 - "$work/pkg" "$tree_mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
count = 20_000
size = (mib << 20) // count
words = [bytes(rng.choice(b"abcdefghijklmnop ") for _ in range(8)) for _ in range(512)]
os.makedirs(root)
with open(os.path.join(root, "package.json"), "w") as f:
    f.write('{"name": "com.bench.pack", "version": "1.0.0", "displayName": "B", "description": "b",'
            ' "unity": "2022.3", "author": {"name": "b"}, "license": "MIT"}')
open(os.path.join(root, "package.json.meta"), "w").write("guid: 0\n")
for d in range(100):
    os.makedirs(os.path.join(root, f"d{d}"))
    open(os.path.join(root, f"d{d}.meta"), "w").write("guid: 0\n")
for i in range(count):
    # Half text-like (compressible), half random.
    data = b"".join(rng.choice(words) for _ in range(size // 16)) + os.urandom(size // 2)
    p = os.path.join(root, f"d{i % 100}", f"f{i}.bin")
    open(p, "wb").write(data)
    open(p + ".meta", "w").write("guid: 0\n")
PY
ours=$(best "$tool" pack "$work/pkg" "$work/out")
theirs=$(best sh -c "cd '$work/pkg' && rm -f '$work/zip.zip' && zip -r -6 -X -q '$work/zip.zip' .")
report "pack ${tree_mib} MB in 20,000 files" "$ours" "$theirs"
/usr/bin/python3 -c "import os,sys; a,b=os.path.getsize(sys.argv[1]),os.path.getsize(sys.argv[2]); print(f'packed size: ours {a}, zip {b}, ratio {a/b:.4f}')" "$work/out/com.bench.pack_1.0.0.zip" "$work/zip.zip"

ours=$(best sh -c "rm -rf '$work/x1' && '$tool' extract '$work/out/com.bench.pack_1.0.0.zip' '$work/x1'")
theirs=$(best sh -c "rm -rf '$work/x2' && unzip -q '$work/zip.zip' -d '$work/x2'")
report "extract" "$ours" "$theirs"
