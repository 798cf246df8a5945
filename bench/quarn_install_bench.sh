#!/usr/bin/env bash
# The install run against the fake CDN on loopback, side by side with command-line tools doing
# the same work in the same run. It reports; it never fails a build.
#
#   bench/quarn_install_bench.sh [BUILD_DIR]
#
# QUARN_BENCH_MIB     size of the generated depot in MiB (default 1024)
# QUARN_BENCH_DIR     where the depot, the CDN's folder and the installs are made (default $TMPDIR)
# QUARN_BENCH_CAP_MIB the bandwidth cap of the capped run in MiB/s (default: half the rate of the
#                     uncapped install)
#
# 1. A fresh install by quarn-install (fetch, decrypt, decompress, hash, write), next to
#    `curl --parallel` fetching the same chunk objects, then `zstd -d` and `b3sum` over the same
#    chunks (compressed alike but not sealed: no command-line tool opens AES-GCM objects), with
#    as many processes as there are cores. Ratio above 1: the engine took longer.
# 2. A verify-only run (the same install again: every file checked, nothing fetched) next to
#    `b3sum` over the installed files.
# 3. A fresh install under a bandwidth cap: the rate between the first and the last byte
#    received, as a share of the cap (the 4 MiB burst of the start included).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
mib=${QUARN_BENCH_MIB:-1024}
chunk=$((1 << 20))
jobs=$(nproc)
install_tool=$build/libs/quarn-core/quarn-install
builder=$build/tests/tools/depot-builder/depot-builder
fake=$build/tests/orvane-fake-cdn
for p in "$install_tool" "$builder" "$fake"; do
  [ -x "$p" ] || { echo "quarn_install_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
for t in curl zstd b3sum /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "quarn_install_bench: $t is not installed"; exit 0; }
done

work=$(mktemp -d "${QUARN_BENCH_DIR:-${TMPDIR:-/tmp}}/quarn-install-bench-XXXXXX")
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
elapsed() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.3f}')" "$1" "$2"; }
ratio() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }
rate() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[1]) / 1048576 / float(sys.argv[2]):.1f}')" "$1" "$2"; }
share() { /usr/bin/python3 -c "import sys; print(f'{100 * float(sys.argv[1]) / float(sys.argv[2]):.1f}')" "$1" "$2"; }
least() { /usr/bin/python3 -c "import sys; print(min(float(v) for v in sys.argv[1:] if v))" "$@"; }
field() { sed -n "s/^$1: //p" "$2"; }

echo "== quarn_install_bench: ${mib} MiB depot, ${jobs} cores, in $work"

# The tree: many small files, some of a few MiB, a few large ones, nested; half of them
# incompressible, half about half compressible. The same tree is cut into the depot's chunks
# and compressed for the tools' side.
/usr/bin/python3 - "$work" "$mib" "$chunk" <<'EOF'
import os, random, sys
work, mib, chunk = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20260315)
nibbles = bytes(b & 0x0F for b in range(256))
total, i = 0, 0
while total < mib << 20:
    kind = rng.random()
    if kind < 0.70:
        size = rng.randint(1 << 10, 256 << 10)
    elif kind < 0.95:
        size = rng.randint(256 << 10, 4 << 20)
    else:
        size = rng.randint(8 << 20, 48 << 20)
    size = min(size, (mib << 20) - total)
    data = rng.randbytes(size)
    if i % 2:
        data = data.translate(nibbles)
    path = os.path.join(work, "tree", f"d{i % 13}", f"s{i % 5}", f"file{i}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    pieces = os.path.join(work, "pieces", str(i))
    os.makedirs(pieces, exist_ok=True)
    for k in range(0, size, chunk):
        with open(os.path.join(pieces, str(k // chunk)), "wb") as f:
            f.write(data[k:k + chunk])
    total += size
    i += 1
print(f"tree: {i} files, {total} bytes")
EOF

port=$(/usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])")
base=http://127.0.0.1:$port
t0=$(now)
"$builder" --tree "$work/tree" --out "$work/cdn" --chunk-size "$chunk" --base-url "$base" >/dev/null
echo "depot published in $(elapsed "$t0" "$(now)") s"
find "$work/pieces" -type f -print0 | xargs -0 -P "$jobs" -n 64 zstd -q -3 --rm
objects=$(find "$work/cdn/depot" -path '*/c/*' -type f | wc -l)
object_bytes=$(du -sb "$work/cdn/depot" | cut -f1)

"$fake" --root "$work/cdn" --port "$port" >"$work/fake.log" &
fake_pid=$!
for _ in $(seq 100); do grep -q listening "$work/fake.log" && break; sleep 0.1; done
# Both sides read the objects from the page cache.
find "$work/cdn" "$work/pieces" -type f -print0 | xargs -0 cat >/dev/null

echo "-- fresh install: $objects chunk objects, $object_bytes bytes"
"$install_tool" --manifest-url "$base/version.json" --dir "$work/inst" >"$work/fresh.out" || true
engine_s=$(field seconds "$work/fresh.out")
echo "engine: $(field result "$work/fresh.out"), $(field bytes "$work/fresh.out") bytes in ${engine_s} s" \
  "($(rate "$(field bytes "$work/fresh.out")" "$engine_s") MiB/s), peak memory $(field peak_rss_kib "$work/fresh.out") KiB"

find "$work/cdn/depot" -path '*/c/*' -type f \
  -printf "url = \"$base/depot/%P\"\noutput = \"$work/fetched/%f\"\n" >"$work/curl.cfg"
mkdir -p "$work/fetched"
t0=$(now)
curl --parallel --parallel-max 64 --no-progress-meter -f -K "$work/curl.cfg"
t1=$(now)
find "$work/pieces" -name '*.zst' -print0 | xargs -0 -P "$jobs" -n 64 zstd -d -q -f
t2=$(now)
find "$work/pieces" -type f ! -name '*.zst' -print0 | xargs -0 -P "$jobs" -n 64 b3sum >/dev/null
t3=$(now)
fetch_s=$(elapsed "$t0" "$t1")
inflate_s=$(elapsed "$t1" "$t2")
hash_s=$(elapsed "$t2" "$t3")
tools_s=$(elapsed "$t0" "$t3")
echo "tools: curl --parallel ${fetch_s} s ($(du -sb "$work/fetched" | cut -f1) bytes)," \
  "zstd -d ${inflate_s} s, b3sum ${hash_s} s: ${tools_s} s in all"
echo "ratio engine/tools: $(ratio "$engine_s" "$tools_s")"

echo "-- verify-only run (best of three, both sides from the page cache)"
verify_s=
b3_s=
for _ in 1 2 3; do
  "$install_tool" --manifest-url "$base/version.json" --dir "$work/inst" >"$work/verify.out" || true
  s=$(field seconds "$work/verify.out")
  t0=$(now)
  find "$work/inst" -type f ! -name .ovsync -print0 | xargs -0 -P "$jobs" -n 64 b3sum >/dev/null
  b=$(elapsed "$t0" "$(now)")
  verify_s=$(least "$s" "$verify_s")
  b3_s=$(least "$b" "$b3_s")
done
echo "engine: $(field result "$work/verify.out"), $(field bytes "$work/verify.out") bytes fetched," \
  "${verify_s} s, peak memory $(field peak_rss_kib "$work/verify.out") KiB; b3sum: ${b3_s} s;" \
  "ratio engine/b3sum: $(ratio "$verify_s" "$b3_s")"

echo "-- capped run"
if [ -n "${QUARN_BENCH_CAP_MIB:-}" ]; then
  cap=$((QUARN_BENCH_CAP_MIB << 20))
else
  # Half of what the uncapped run reached, so that the cap is what holds it back.
  cap=$(/usr/bin/python3 -c "import sys; print(int(float(sys.argv[1]) / float(sys.argv[2]) / 2))" \
    "$(field bytes "$work/fresh.out")" "$engine_s")
fi
"$install_tool" --manifest-url "$base/version.json" --dir "$work/capped" --cap "$cap" >"$work/capped.out" || true
capped_s=$(field transfer_seconds "$work/capped.out")
capped_bytes=$(field bytes "$work/capped.out")
echo "engine: $(field result "$work/capped.out"), cap $(rate "$cap" 1) MiB/s: $capped_bytes bytes" \
  "between the first and the last byte ${capped_s} s, $(rate "$capped_bytes" "$capped_s") MiB/s," \
  "$(share "$(rate "$capped_bytes" "$capped_s")" "$(rate "$cap" 1)")% of the cap"
