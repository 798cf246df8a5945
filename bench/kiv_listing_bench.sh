#!/usr/bin/env bash
# Package listings side by side with command-line tools doing the same work in the same run. It
# reports; it never fails a build.
#
#   bench/kiv_listing_bench.sh [BUILD_DIR]
#
# KIV_BENCH_DIR   where the listings, the kiv home and the repository folder go (default $TMPDIR)
# KIV_BENCH_RUNS  runs of each command; the median is reported (default 3)
#
# 1. parse_listing on generated listings of 1, 5 and 20 MiB next to `jq empty` on the same
#    files, in two shapes: dense (2,000, 10,000 and 40,000 versions of about 500 bytes: little
#    more than what a download needs) and rich (500, 2,500 and 10,000 versions of about 2 KiB,
#    with samples, as published package manifests have). Whole processes both (reading the
#    file included), seconds as the median of the runs, the ratio (above 1: we took longer),
#    parse_listing's own seconds, and the peak memory of reading and parsing as a multiple of
#    the document (the document text itself included).
# 2. collect_listings over the built-in index and 50 repositories on the fake repository, every
#    one answering 304, next to `curl --parallel` sending the same 51 requests with the same
#    If-None-Match values. Whole processes both; ratio above 1: collect_listings took longer.
# 3. One 200 MiB listing (KIV_BENCH_BIG_MIB) fetched from the fake repository through the
#    cache, as a refresh does it: first with no cache (the reply received, parsed and written to
#    the cache), then with a current cache (a 304, the cached copy read and parsed). Each run's
#    peak memory growth as a multiple of the document (goal: 1.5 or less), beside `curl | jq
#    empty` doing the fetch and the parse (seconds and peak RSS of the pipeline's largest
#    process, from time -f %M).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${KIV_BENCH_RUNS:-3}
tool=$build/bench/kiv_listing_tool
fake=$build/tests/fakes/orvane-fake-kiv-registry
for p in "$tool" "$fake"; do
  [ -x "$p" ] || { echo "kiv_listing_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
for t in jq curl /usr/bin/python3 /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "kiv_listing_bench: $t is not installed"; exit 0; }
done

work=$(mktemp -d "${KIV_BENCH_DIR:-${TMPDIR:-/tmp}}/kiv-listing-bench-XXXXXX")
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/lib/timing.sh"

echo "-- parse_listing beside jq empty"
printf '%-6s %-8s %9s %9s %9s %7s %10s %9s\n' shape size versions "ours s" "jq s" ratio "parse s" "peak/doc"
echo "  reference: jq empty \$work/listing-KIND-N.json (each listing below)"
for spec in "dense 1 2000" "dense 5 10000" "dense 20 40000" "rich 1 500" "rich 5 2500" "rich 20 10000"; do
  set -- $spec
  file=$work/listing-$1-$2.json
  "$tool" generate "$2" "$3" "$file" >/dev/null
  ours=() theirs=() inner=() growth= doc= versions=
  for _ in $(seq "$runs"); do
    s=$(date +%s.%N); out=$("$tool" parse "$file"); e=$(date +%s.%N)
    ours+=("$(/usr/bin/python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$s" "$e")")
    inner+=("$(sed -n 's/^seconds //p' <<<"$out")")
    growth=$(sed -n 's/^peak_growth_kib //p' <<<"$out")
    doc=$(sed -n 's/^document_kib //p' <<<"$out")
    versions=$(sed -n 's/^versions //p' <<<"$out")
    theirs+=("$(seconds jq empty "$file")")
  done
  o=$(median 4 "${ours[@]}"); t=$(median 4 "${theirs[@]}")
  printf '%-6s %-8s %9s %9s %9s %7s %10s %9s\n' "$1" "$2 MiB" "$versions" "$o" "$t" "$(ratio "$o" "$t")" \
    "$(median 4 "${inner[@]}")" "$(ratio "$growth" "$doc")x"
done

echo "-- collect_listings over 51 sources answering 304 beside curl --parallel"
root=$work/repo
mkdir -p "$root"
"$tool" generate 0.02 20 "$root/kiv.json" >/dev/null
for i in $(seq 0 49); do cp "$root/kiv.json" "$root/l$i.json"; done
"$fake" --root "$root" >"$work/fake.out" 2>&1 &
fake_pid=$!
for _ in $(seq 100); do grep -q '^listening on' "$work/fake.out" 2>/dev/null && break; sleep 0.05; done
base=$(sed -n 's/^listening on //p' "$work/fake.out")
home=$work/home
"$tool" collect "$home" "$base" 50  # fills the cache: every later request is answered 304
etag=$(jq -r .etag "$home"/cache/listings/*.json | head -n 1)
config=$work/curl.cfg
: >"$config"
for u in "$base/kiv.json" $(for i in $(seq 0 49); do echo "$base/l$i.json"; done); do
  [ -s "$config" ] && echo next >>"$config"
  printf 'url = "%s"\nheader = "If-None-Match: %s"\nuser-agent = "kiv/1.0.2"\noutput = "/dev/null"\n' "$u" "$etag" >>"$config"
done
reference curl --silent --parallel --parallel-max 64 --config "$config"
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds "$tool" collect "$home" "$base" 50)")
  theirs+=("$(seconds curl --silent --parallel --parallel-max 64 --config "$config")")
done
o=$(median 4 "${ours[@]}"); t=$(median 4 "${theirs[@]}")
echo "collect_listings ${o}s, curl --parallel ${t}s, ratio $(ratio "$o" "$t")"

echo "-- one ${KIV_BENCH_BIG_MIB:-200} MiB listing through the cache beside curl | jq empty (goal: peak/doc 1.5 or less)"
big_mib=${KIV_BENCH_BIG_MIB:-200}
"$tool" generate "$big_mib" $((big_mib * 2000)) "$root/big.json" >/dev/null
big_url=$base/big.json
# The pipeline does the same work for both runs: it runs once, timed and measured at once.
jq_out=$( { /usr/bin/time -f 'maxrss %M elapsed %e' bash -c "curl -s '$big_url' | jq empty" ; } 2>&1)
jq_s=$(sed -n 's/^maxrss [0-9]* elapsed //p' <<<"$jq_out")
jq_rss=$(sed -n 's/^maxrss \([0-9]*\) .*/\1/p' <<<"$jq_out")
printf '%-8s %9s %9s %10s %11s %10s\n' run "ours s" "jq s" "peak/doc" "ours MiB" "jq MiB"
for run in cold warm; do
  big_home=$work/big-home
  [ "$run" = cold ] && rm -rf "$big_home"
  out=$(/usr/bin/time -f 'maxrss %M' "$tool" fetch "$big_home" "$big_url" 2>&1)
  ours_s=$(sed -n 's/^seconds //p' <<<"$out")
  growth=$(sed -n 's/^peak_growth_kib //p' <<<"$out")
  doc=$(sed -n 's/^document_kib //p' <<<"$out")
  ours_rss=$(sed -n 's/^maxrss //p' <<<"$out")
  printf '%-8s %9s %9s %10s %11s %10s\n' "$run" "$ours_s" "$jq_s" "$(ratio "$growth" "$doc")x" \
    "$((ours_rss / 1024))" "$((jq_rss / 1024))"
  echo "RATIO listing of ${big_mib} MiB through the cache, $run: peak growth / document $(ratio "$growth" "$doc") (goal 1.5)"
done
