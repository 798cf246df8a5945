#!/usr/bin/env bash
# Publishing uploads beside curl doing the same transfers in the same run. It reports; it never
# fails a build.
#
#   bench/kiv_publish_bench.sh [BUILD_DIR]
#
# KIV_BENCH_DIR     where the archive goes (default $TMPDIR)
# KIV_BENCH_MIB     archive size in MiB (default 1024)
# KIV_BENCH_PART    part size in MiB (default 64)
# KIV_BENCH_DELAY   milliseconds each PUT is held back by the store (default 100)
#
# 1. A multipart publish (BeginPublish, the parts four at a time, CompletePublish) next to
#    `curl --parallel --parallel-max 4 -T` sending the same parts to the same store. Throughput
#    ratio (above 1: we moved the bytes faster), computed once over the whole publish and once
#    without the SHA-256 pass the publish makes before it announces the archive. Peak memory of
#    the publish against 4 × the part size.
# 2. Single uploads of a quarter and of the whole archive: peak memory must not grow with it.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool=$build/bench/kiv_publish_tool
fake=$build/tests/fakes/orvane-fake-kiv-publish
for p in "$tool" "$fake"; do
  [ -x "$p" ] || { echo "kiv_publish_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
for t in curl split /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "kiv_publish_bench: $t is not installed"; exit 0; }
done

mib=${KIV_BENCH_MIB:-1024}
part=${KIV_BENCH_PART:-64}
delay=${KIV_BENCH_DELAY:-100}
work=$(mktemp -d "${KIV_BENCH_DIR:-${TMPDIR:-/tmp}}/kiv-publish-bench-XXXXXX")
fake_pid=
stop_fake() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  fake_pid=
}
cleanup() { stop_fake; rm -rf "$work"; }
trap cleanup EXIT
start_fake() {
  rm -f "$work/fake.out"
  "$fake" "$@" >"$work/fake.out" 2>&1 &
  fake_pid=$!
  for _ in $(seq 200); do grep -q '^store ' "$work/fake.out" 2>/dev/null && break; sleep 0.05; done
  registry=$(sed -n 's/^registry //p' "$work/fake.out")
  store=$(sed -n 's/^store //p' "$work/fake.out")
}
py() { /usr/bin/python3 -c "$@"; }

archive=$work/archive.zip
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$archive"
size=$(stat -c %s "$archive")
psize=$((part * 1024 * 1024))

echo "-- multipart: $mib MiB in parts of $part MiB, PUTs held ${delay} ms"
start_fake --size "$size" --part-size "$psize" --delay-ms "$delay"
out=$("$tool" "$registry" "$archive")
ours=$(sed -n 's/^seconds //p' <<<"$out")
hash=$(sed -n 's/^hash_seconds //p' <<<"$out")
peak=$(sed -n 's/^peak_rss_kib //p' <<<"$out")
mkdir "$work/parts"
split -b "$psize" -d -a 4 "$archive" "$work/parts/p"
config=$work/curl.cfg
: >"$config"
n=1
for f in "$work"/parts/p*; do
  [ -s "$config" ] && echo next >>"$config"
  printf 'url = "%s/part/%d?sig=1"\nupload-file = "%s"\noutput = "/dev/null"\n' "$store" "$n" "$f" >>"$config"
  n=$((n + 1))
done
echo "  reference: curl --silent --parallel --parallel-max 4 --config $config (one upload-file a part)"
s=$(date +%s.%N)
curl --silent --parallel --parallel-max 4 --config "$config" 2>/dev/null
e=$(date +%s.%N)
stop_fake
theirs=$(py "print(f'{$e - $s:.4f}')")
echo "publish ${ours}s (hashing ${hash}s), curl ${theirs}s"
echo "throughput ratio $(py "print(f'{$theirs / $ours:.2f}')"), without hashing $(py "print(f'{$theirs / max($ours - $hash, 1e-9):.2f}')")"
echo "peak memory $((peak / 1024)) MiB, 4 x part size $((4 * part)) MiB"
echo "RATIO kiv multipart upload throughput vs curl --parallel-max 4 -T, $mib MiB (without the hashing pass): $(py "print(f'{$theirs / max($ours - $hash, 1e-9):.2f}')")x throughput"
echo "RATIO kiv multipart publish throughput vs curl --parallel-max 4 -T, $mib MiB (whole publish): $(py "print(f'{$theirs / $ours:.2f}')")x throughput"

echo "-- single upload: peak memory by archive size"
quarter=$work/quarter.zip
head -c "$((size / 4))" "$archive" >"$quarter"
for f in "$quarter" "$archive"; do
  start_fake --size "$(stat -c %s "$f")" --delay-ms 0
  out=$("$tool" "$registry" "$f")
  stop_fake
  echo "$(( $(stat -c %s "$f") / 1048576 )) MiB: $(sed -n 's/^seconds //p' <<<"$out")s, peak $(( $(sed -n 's/^peak_rss_kib //p' <<<"$out") / 1024 )) MiB"
done
