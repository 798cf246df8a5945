# The trees the install benchmarks install: a large one (many small files, some of a few MiB, a
# few large ones, nested) of MIB MiB and one of SMALL_FILES files of 0.5 to 96 KiB, as a game's
# scripts, shaders and configuration come. In both, half the files are incompressible and half
# about half compressible. Made in WORK/tree-large and WORK/tree-small, with the relative path and
# size of each file in WORK/sizes-large.txt and WORK/sizes-small.txt.
#
#   /usr/bin/python3 bench/lib/bench_trees.py WORK MIB SMALL_FILES
#
# A SMALL_FILES below 0 makes only a large tree of MIB MiB, in WORK/tree-mem<MIB>.
import os, random, sys
work, mib, small_files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
nibbles = bytes(b & 0x0F for b in range(256))
def make(name, next_size, total_bytes=None, count=None):
    rng = random.Random(20260315)
    sizes = open(os.path.join(work, f"sizes-{name}.txt"), "w")
    total, i = 0, 0
    while (total_bytes is None or total < total_bytes) and (count is None or i < count):
        size = next_size(rng)
        if total_bytes is not None:
            size = min(size, total_bytes - total)
        data = rng.randbytes(size)
        if i % 2:
            data = data.translate(nibbles)
        rel = os.path.join(f"d{i % 13}", f"s{i % 5}", f"file{i}.bin")
        path = os.path.join(work, f"tree-{name}", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        sizes.write(f"{rel}\t{size}\n")
        total += size
        i += 1
    print(f"tree {name}: {i} files, {total} bytes")
def large(rng):
    kind = rng.random()
    if kind < 0.70:
        return rng.randint(1 << 10, 256 << 10)
    if kind < 0.95:
        return rng.randint(256 << 10, 4 << 20)
    return rng.randint(8 << 20, 48 << 20)
if small_files >= 0:
    make("large", large, total_bytes=mib << 20)
    make("small", lambda rng: rng.randint(512, 96 << 10), count=small_files)
else:
    make(f"mem{mib}", large, total_bytes=mib << 20)
