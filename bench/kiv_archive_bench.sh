#!/usr/bin/env bash
# Package signatures, inspection, extraction and packing beside the command-line tools that do
# the same work, in the same run. It reports; it never fails a build.
#
#   bench/kiv_archive_bench.sh [BUILD_DIR]
#
# KIV_BENCH_DIR       where the files are made (default $TMPDIR)
# KIV_BENCH_MIB       size of the signed file in MiB (default 256)
# KIV_BENCH_TREE_MIB  size of the packed tree in MiB, in 100 files a MiB (default 64)
# KIV_BENCH_RUNS      interleaved runs of each pair after a warm-up (default 3)
#
# 1. verify_file_signature of a 256 MiB file beside `minisign -Vm` (goal: within 1.1x).
# 2. inspect_package_zip of a zip of 100,000 entries beside `zipinfo -1`, and beside a plain
#    reading of the central directory (Python's zipfile namelist()) (goal: within 1.5x).
# 3. pack_package of 64 MB in 6,400 files beside `zip -r -6 -X -q` (goal: within 1.5x, size
#    within 2% of zip's).
# 4. extract_package_zip beside `unzip -q`, both on the archive zip made (goal: within 1.5x).
# Each pair runs in turn (A B A B ...) through bench/interleave.py, which prints both commands,
# the medians and the median of the per-pair ratios. Ratio above 1: ours took longer.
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

here=$(cd "$(dirname "$0")" && pwd)
runs=${KIV_BENCH_RUNS:-3}
pair() { /usr/bin/python3 "$here/interleave.py" --runs "$runs" "$@"; }

sig_mib=${KIV_BENCH_MIB:-256}
head -c $((sig_mib << 20)) /dev/urandom >"$work/big.bin"
minisign -G -W -p "$work/k.pub" -s "$work/k.key" >/dev/null
minisign -S -W -s "$work/k.key" -m "$work/big.bin" >/dev/null
tail -1 "$work/k.pub" >"$work/k.line"
pair --name "verify ${sig_mib} MiB vs minisign -Vm" --target "<= 1.1x" \
  --a "ours (kiv-archive-tool verify)" "'$tool' verify '$work/big.bin' '$work/big.bin.minisig' '$work/k.line'" \
  --b "minisign -Vqm" "minisign -Vqm '$work/big.bin' -p '$work/k.pub'"
rm -f "$work/big.bin"

/usr/bin/python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("package.json", '{"name": "com.bench.many", "version": "1.0.0"}')
    for i in range(100_000):
        z.writestr(f"Assets/d{i % 100}/f{i}.txt", b"")
PY
pair --name "inspect 100,000 entries vs zipinfo -1" --target "<= 1.5x" \
  --a "ours (kiv-inspect-tool)" "'$inspect_tool' '$work/many.zip'" \
  --b "zipinfo -1" "zipinfo -1 '$work/many.zip'"
pair --name "inspect 100,000 entries vs zipfile namelist()" --target "<= 1.5x" \
  --a "ours (kiv-inspect-tool)" "'$inspect_tool' '$work/many.zip'" \
  --b "python3 zipfile namelist()" "/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).namelist()' '$work/many.zip'"

tree_mib=${KIV_BENCH_TREE_MIB:-64}
/usr/bin/python3 - "$work/pkg" "$tree_mib" <<'PY'
import os, random, sys
root, mib = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
count = 100 * mib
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
pair --name "pack ${tree_mib} MB in $((tree_mib * 100)) files vs zip -r -6" --target "<= 1.5x" \
  --before "rm -rf '$work/out' '$work/zip.zip'" \
  --a "ours (kiv-archive-tool pack)" "'$tool' pack '$work/pkg' '$work/out'" \
  --b "zip -r -6 -X -q" "cd '$work/pkg' && zip -r -6 -X -q '$work/zip.zip' ."
# The last run of zip left its archive; ours is made again (each run removed the other's).
"$tool" pack "$work/pkg" "$work/out" >/dev/null
/usr/bin/python3 -c "import os,sys; a,b=os.path.getsize(sys.argv[1]),os.path.getsize(sys.argv[2]); print(f'packed size: ours {a}, zip {b}, ratio {a/b:.4f}')" "$work/out/com.bench.pack_1.0.0.zip" "$work/zip.zip"

# The same archive on both sides: the one zip made.
pair --name "extract vs unzip -q" --target "<= 1.5x" --before "rm -rf '$work/x1' '$work/x2'" \
  --a "ours (kiv-archive-tool extract)" "'$tool' extract '$work/zip.zip' '$work/x1'" \
  --b "unzip -q" "unzip -q '$work/zip.zip' -d '$work/x2'"
