#!/usr/bin/env bash
# Package-manager commands over a cached 50 MiB listing, beside jq filtering the same listing in
# the same run. It reports; it never fails a build.
#
#   bench/kiv_command_bench.sh [BUILD_DIR]
#
# KIV_BENCH_RUNS  runs of each command; the median is reported (default 3)
#
# 1. One kiv_browse search (cache only) beside `jq` selecting the packages whose name contains
#    the same text. Whole processes both (reading the file included).
# 2. One kiv_project request for one project that asks for ten packages of that listing, beside
#    jq picking those ten packages' versions. Whole processes both: each reads and parses the
#    listing once and picks the ten.
# Ratio above 1: the command took longer. The goal is 1.5 or less.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
runs=${KIV_BENCH_RUNS:-3}
tool=$build/bench/kiv_command_tool
gen=$build/bench/kiv_listing_tool
for p in "$tool" "$gen"; do
  [ -x "$p" ] || { echo "kiv_command_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
for t in jq /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "kiv_command_bench: $t is not installed"; exit 0; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv-command-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
registry=http://127.0.0.1:9
. "$(dirname "$0")/lib/timing.sh"

listing=$work/listing.json
"$gen" generate 50 100000 "$listing" >/dev/null
"$tool" cache "$work/kiv" "$registry" "$listing"

project=$work/project
mkdir -p "$project/Assets" "$project/Packages"
/usr/bin/python3 -c 'import json, sys; print(json.dumps({"dependencies": {f"com.bench.package{i * 400}": {"version": "^1.0.0"} for i in range(10)}}))' \
  >"$project/Packages/kiv-manifest.json"

search='[.packages | to_entries[] | select(.key | ascii_downcase | contains("package12"))] | length'
pick='[.packages | to_entries[] | select(.key | IN("com.bench.package0","com.bench.package400","com.bench.package800","com.bench.package1200","com.bench.package1600","com.bench.package2000","com.bench.package2400","com.bench.package2800","com.bench.package3200","com.bench.package3600")) | .value.versions | keys] | length'

reference jq "$search" "$listing"
reference jq "$pick" "$listing"
printf '%-28s %9s %9s %7s\n' work "ours s" "jq s" ratio
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds "$tool" browse "$work/kiv" "$registry" package12)")
  theirs+=("$(seconds jq "$search" "$listing")")
done
o=$(median 4 "${ours[@]}"); t=$(median 4 "${theirs[@]}")
printf '%-28s %9s %9s %7s\n' "kiv_browse search" "$o" "$t" "$(ratio "$o" "$t")"

ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds "$tool" project "$work/kiv" "$registry" "$project" 1)")
  theirs+=("$(seconds jq "$pick" "$listing")")
done
o=$(median 4 "${ours[@]}"); t=$(median 4 "${theirs[@]}")
printf '%-28s %9s %9s %7s\n' "kiv_project" "$o" "$t" "$(ratio "$o" "$t")"
