#!/usr/bin/env bash
# The engine's share of an update check on an install whose state file is as large as the
# launcher takes (install_state_tool): the version read, the launch profiles compared and once
# rewritten, the unchanged-version test and the download estimate against a new version of a few
# files. Printed: the time of each and the peak memory over them all, with the load average they
# were taken at. It reports; it never fails a build.
#
#   bench/install_state_bench.sh [BUILD_DIR]
#
# QUARN_BENCH_DIR     where the state is written (default $TMPDIR)
# QUARN_STATE_BYTES   the state's size (default the cap)
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
tool=$build/bench/install_state_tool
[ -x "$tool" ] || { echo "install_state_bench: $tool is not built"; exit 0; }
work=$(mktemp -d "${QUARN_BENCH_DIR:-${TMPDIR:-/tmp}}/install-state-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "install_state_bench: load average $(cut -d' ' -f1-3 /proc/loadavg)"
"$tool" "$work" ${QUARN_STATE_BYTES:+"$QUARN_STATE_BYTES"} ||
  echo "install_state_bench: the tool did not finish"
exit 0
