#!/usr/bin/env bash
# Project deletion's disk and process-table work side by side with the command-line tools that
# do the same, in the same run. It reports; it never fails a build.
#
#   bench/project_delete_bench.sh [BUILD_DIR]
#
# DELETE_BENCH_DIR    where the trees go (default $TMPDIR)
# DELETE_BENCH_FILES  files in each tree (default 50000; each removal run takes a fresh tree,
#                     and making them is most of the run)
# DELETE_BENCH_PROCS  extra processes for the process-table scan (default 2000)
# DELETE_BENCH_RUNS   runs of each command; the median is reported (default 3)
#
# 1. measure_tree beside `du -sb --apparent-size` followed by `find | wc -l` (target: 1.5x).
# 2. remove_tree_for_good beside `rm -rf --one-file-system`, each on a fresh tree (1.5x).
# 3. running_editors among the extra processes (one in ten names -projectPath) beside
#    `pgrep -af -- -projectPath` (2x).
# Whole processes both; ratio above 1: ours took longer.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool=$build/bench/project_delete_tool
files=${DELETE_BENCH_FILES:-50000}
procs=${DELETE_BENCH_PROCS:-2000}
runs=${DELETE_BENCH_RUNS:-3}
[ -x "$tool" ] || { echo "project_delete_bench: $tool is not built (the benchmarks target builds it)"; exit 0; }

work=$(mktemp -d "${DELETE_BENCH_DIR:-${TMPDIR:-/tmp}}/project-delete-bench-XXXXXX")
holder=
cleanup() {
  [ -n "$holder" ] && exec {holder}>&- || true
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/lib/timing.sh"
du_and_count() { du -sb --apparent-size "$1" && find "$1" | wc -l; }

"$tool" generate "$work/tree" "$files"
reference -f du_and_count
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds "$tool" measure "$work/tree")")
  theirs+=("$(seconds du_and_count "$work/tree")")
done
report "measure_tree of $files files beside du and find (target 1.5)" "$(median 3 "${ours[@]}")" "$(median 3 "${theirs[@]}")"
rm -rf "$work/tree"

reference rm -rf --one-file-system "$work/b1"
ours=() theirs=()
for i in $(seq "$runs"); do
  "$tool" generate "$work/a$i" "$files"
  ours+=("$(seconds "$tool" remove "$work/a$i")")
  "$tool" generate "$work/b$i" "$files"
  theirs+=("$(seconds rm -rf --one-file-system "$work/b$i")")
done
report "removal of $files files beside rm -rf (target 1.5)" "$(median 3 "${ours[@]}")" "$(median 3 "${theirs[@]}")"

# The idle processes wait on one pipe; closing it ends them all. They read it without the
# script's own end, or that end would keep the pipe open for ever.
mkfifo "$work/hold"
exec {holder}<>"$work/hold"
for i in $(seq "$procs"); do
  if ((i % 10 == 0)); then
    "$tool" idle -projectPath "$work/p$i" <"$work/hold" {holder}>&- &
  else
    "$tool" idle --other "$i" <"$work/hold" {holder}>&- &
  fi
done
sleep 1
reference pgrep -af -- -projectPath
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds "$tool" editors)")
  theirs+=("$(seconds pgrep -af -- -projectPath)")
done
report "running_editors among $procs processes beside pgrep (target 2)" "$(median 3 "${ours[@]}")" "$(median 3 "${theirs[@]}")"
exec {holder}>&-
holder=
wait
