#!/usr/bin/env bash
# The launcher's first paint beside a bare WebKitGTK window (bench/bare_window.cpp), both driven
# by WebKitWebDriver on a virtual display with a private session bus, measured alike: from asking
# the driver for a session (which starts the program) to the page's first-contentful-paint.
# QUARN_BENCH_RUNS interleaved runs (default 20). It reports; it never fails a build.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
launcher=$build/src/orvane-launcher
bare=$build/bench/bare_window
for p in "$launcher" "$bare" /usr/bin/WebKitWebDriver /usr/bin/xvfb-run; do
  [ -x "$p" ] || { echo "first_paint_bench: $p is not there"; exit 0; }
done
echo "== first_paint_bench: ${QUARN_BENCH_RUNS:-20} interleaved runs"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The display's and the bus's own messages go to the log, shown only when the run failed.
"$here/../scripts/gui-session" /usr/bin/python3 "$here/first_paint.py" "$launcher" "$bare" \
  "${QUARN_BENCH_RUNS:-20}" 2>"$log" || { echo "first_paint_bench failed:"; tail -20 "$log"; }
