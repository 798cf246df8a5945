#!/usr/bin/env bash
# The delta appliers beside Debian's own patchers, as whole processes on the same files, in turn:
#   rsync: delta_apply_tool rsync (base read at offsets, the delta read in pieces, the result
#          streamed into the new file and hashed on the way) against `rdiff patch`, on a file of
#          QUARN_DELTA_MIB (default 200);
#   bsdiff: delta_apply_tool bsdiff (base, patch and result in memory, as the format needs, the
#          result hashed as it is written) against `bspatch`, on a file of QUARN_BSDIFF_MIB
#          (default 200, the size the figure is set at). The patch is written from the edits
#          that made the new file (the same copies, changed bytes and insertions bsdiff finds in
#          it, in its own format, which bspatch is checked to read), which takes seconds where
#          bsdiff itself would take minutes at this size.
# Each pair is run QUARN_BENCH_RUNS times (default 3) after a warm-up, from the page cache, on
# one core (QUARN_BENCH_CPU, default the first this script may use), as the appliers run one
# file per thread.
# Ratio above 1: the engine took longer. It reports; it never fails a build.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/bench/delta_apply_tool
runs=${QUARN_BENCH_RUNS:-3}
[ -x "$tool" ] || { echo "delta_apply_bench: $tool is not built"; exit 0; }
for t in rdiff bspatch; do
  command -v "$t" >/dev/null || { echo "delta_apply_bench: $t is not installed"; exit 0; }
done
cpu=${QUARN_BENCH_CPU:-$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')}
work=$(mktemp -d "${QUARN_BENCH_DIR:-${TMPDIR:-/tmp}}/delta-apply-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A base and a new version of it: bytes changed here and there, blocks inserted, moved and
# dropped, a new tail. With a third path, also the bsdiff patch from the one to the other, made
# from those edits: per copied block a control entry (bytes added to the base's, bytes taken
# from the extra block, how far the base is skipped), the differences (zero but where a byte
# changed) and the inserted bytes, each block bzip2-compressed, after the BSDIFF40 header.
make_pair() {
  /usr/bin/python3 - "$@" <<'PY'
import bz2, random, struct, sys
base_path, new_path, mib = sys.argv[1], sys.argv[2], int(sys.argv[3])
patch_path = sys.argv[4] if len(sys.argv) > 4 else None
rng = random.Random(39)
size = mib << 20
base = bytearray(rng.randbytes(size))
new = bytearray()
ctrl, diff, extra = bytearray(), bytearray(), bytearray()
def off(x):
    return struct.pack("<Q", x) if x >= 0 else struct.pack("<Q", -x | (1 << 63))
pos = 0
while pos < size:
    step = rng.randint(1 << 20, 4 << 20)
    piece = bytearray(base[pos:pos + step])
    d = bytearray(len(piece))
    for _ in range(8):
        if piece:
            i = rng.randrange(len(piece))
            piece[i] ^= 0x5A
            d[i] = (piece[i] - base[pos + i]) & 0xFF
    new += piece
    diff += d
    inserted = b""
    if rng.random() < 0.3:
        inserted = rng.randbytes(rng.randint(1000, 200000))
        new += inserted
        extra += inserted
    skip = rng.randint(1000, 100000) if rng.random() < 0.2 else 0
    ctrl += off(len(piece)) + off(len(inserted)) + off(skip)
    pos += step + skip
tail = rng.randbytes(123457)
new += tail
extra += tail
ctrl += off(0) + off(len(tail)) + off(0)
open(base_path, "wb").write(base)
open(new_path, "wb").write(new)
if patch_path:
    blocks = [bz2.compress(bytes(b), 9) for b in (ctrl, diff, extra)]
    with open(patch_path, "wb") as f:
        f.write(b"BSDIFF40" + off(len(blocks[0])) + off(len(blocks[1])) + off(len(new)))
        for b in blocks:
            f.write(b)
PY
}

rsync_mib=${QUARN_DELTA_MIB:-200}
echo "== delta_apply_bench: rsync on ${rsync_mib} MiB, ${runs} interleaved runs on CPU $cpu, load $(cut -d' ' -f1 /proc/loadavg), in $work"
make_pair "$work/base" "$work/new" "$rsync_mib"
rdiff signature "$work/base" "$work/sig"
rdiff delta "$work/sig" "$work/new" "$work/rsync.delta"
echo "rsync delta: $(stat -c %s "$work/rsync.delta") bytes for a $(stat -c %s "$work/new")-byte file"
"$tool" rsync "$work/base" "$work/rsync.delta" "$work/ours" >/dev/null
rdiff patch "$work/base" "$work/rsync.delta" "$work/theirs"
cmp -s "$work/ours" "$work/theirs" && cmp -s "$work/ours" "$work/new" ||
  echo "  the engine's result differs from rdiff's!"
taskset -c "$cpu" /usr/bin/python3 "$here/interleave.py" --name "rsync apply vs rdiff patch (${rsync_mib} MiB)" \
  --runs "$runs" --target "<= 1.2x time, peak memory within a few MiB of the buffers" \
  --before "rm -f '$work/ours' '$work/theirs'" \
  --a "engine (delta_apply_tool rsync)" "'$tool' rsync '$work/base' '$work/rsync.delta' '$work/ours'" \
  --b "rdiff patch" "rdiff patch '$work/base' '$work/rsync.delta' '$work/theirs'"
rm -f "$work"/base "$work"/new "$work"/sig "$work"/ours "$work"/theirs "$work/rsync.delta"

bs_mib=${QUARN_BSDIFF_MIB:-200}
echo "-- bsdiff on ${bs_mib} MiB, load $(cut -d' ' -f1 /proc/loadavg)"
make_pair "$work/base" "$work/new" "$bs_mib" "$work/patch"
echo "bsdiff patch: $(stat -c %s "$work/patch") bytes for a $(stat -c %s "$work/new")-byte file"
bspatch "$work/base" "$work/theirs" "$work/patch"
cmp -s "$work/theirs" "$work/new" || echo "  bspatch's result differs from the new file!"
"$tool" bsdiff "$work/base" "$work/patch" "$work/ours" >/dev/null
cmp -s "$work/ours" "$work/new" || echo "  the engine's result differs from the new file!"
taskset -c "$cpu" /usr/bin/python3 "$here/interleave.py" --name "bsdiff apply vs bspatch (${bs_mib} MiB)" \
  --runs "$runs" --target "<= 1.2x time" \
  --before "rm -f '$work/ours' '$work/theirs'" \
  --a "engine (delta_apply_tool bsdiff)" "'$tool' bsdiff '$work/base' '$work/patch' '$work/ours'" \
  --b "bspatch" "bspatch '$work/base' '$work/theirs' '$work/patch'"
