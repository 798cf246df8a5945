#!/usr/bin/env bash
# Project installation beside the shell tools that do the same work, in the same run. It reports;
# it never fails a build.
#
#   bench/kiv_install_bench.sh [BUILD_DIR]
#
# KIV_BENCH_DIR  where the files are made (default $TMPDIR)
#
# 1. install_into_project of 100 packages whose verified archives wait in Packages/.kiv, beside a
#    shell loop that unzips each into a temporary folder and moves it into place (goal: 1.5x).
# 2. find_by_meta_guid over 100,000 .meta files beside `grep -rlx --include='*.meta'` (goal: 2x).
# Ratio above 1: ours took longer.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
tool=$build/bench/kiv-install-tool
[ -x "$tool" ] || { echo "kiv_install_bench: $tool is not built (the benchmarks target builds it)"; exit 0; }
for t in unzip grep /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "kiv_install_bench: $t is not installed"; exit 0; }
done
work=$(mktemp -d "${KIV_BENCH_DIR:-${TMPDIR:-/tmp}}/kiv-install-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/lib/timing.sh"

/usr/bin/python3 - "$work/zips" <<'PY'
import os, random, sys, zipfile
root = sys.argv[1]
os.makedirs(root)
rng = random.Random(3)
for p in range(100):
    name = f"com.bench.p{p}"
    with zipfile.ZipFile(os.path.join(root, f"{name}_1.0.0.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("package.json", f'{{"name": "{name}", "version": "1.0.0"}}')
        z.writestr("package.json.meta", "guid: 0\n")
        for f in range(20):
            z.writestr(f"Runtime/f{f}.cs", bytes(rng.getrandbits(8) for _ in range(2000)))
            z.writestr(f"Runtime/f{f}.cs.meta", "guid: 0\n")
        z.writestr("Runtime.meta", "guid: 0\n")
PY
stage() {
  rm -rf "$work/project" && mkdir -p "$work/project/Assets" "$work/project/Packages/.kiv"
  for z in "$work"/zips/*.zip; do
    b=$(basename "$z" .zip)
    cp "$z" "$work/project/Packages/.kiv/.kiv-${b}.zip.part"
  done
}
# The same staging, with no process but unzip and mv per package.
shell_install() {
  local n=0
  for z in "$work"/zips/*.zip; do
    b=${z##*/}
    b=${b%.zip}
    t=$work/project/Packages/.kiv/stage-$((n++))
    unzip -q "$z" -d "$t"
    mv "$t" "$work/project/Packages/${b%_*}"
  done
}
BEST_BEFORE=stage
ours=$(best "$tool" install "$work/project" "$work/zips")
reference -f shell_install
theirs=$(best shell_install)
report "install 100 packages" "$ours" "$theirs"
BEST_BEFORE=

/usr/bin/python3 - "$work/assets" <<'PY'
import os, sys
root = sys.argv[1]
for i in range(100_000):
    d = os.path.join(root, f"d{i % 300}", f"e{i % 7}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i}.meta"), "w") as f:
        f.write(f"fileFormatVersion: 2\nguid: {i:032x}\n")
PY
guid=$(printf '%032x' 99999)
ours=$(best "$tool" find-guid "$work/assets" "$guid")
reference grep -rlx --include='*.meta' "guid: $guid" "$work/assets"
theirs=$(best grep -rlx --include='*.meta' "guid: $guid" "$work/assets")
report "find_by_meta_guid over 100,000 .meta files" "$ours" "$theirs"
