#!/usr/bin/env bash
# A fresh install by the engine against the fake CDN on loopback, beside the pipeline a user
# would script for the same job, on the same server, in turn. It reports; it never fails a build.
#
#   bench/quarn_install_bench.sh [BUILD_DIR]
#
# QUARN_BENCH_MIB     size of the generated depot in MiB (default 1024)
# QUARN_BENCH_RUNS    interleaved runs of each side after a warm-up (default 3)
# QUARN_BENCH_DIR     where the depot, the CDN's folder and the installs are made (default $TMPDIR)
# QUARN_BENCH_LOAD    busy processes running beside both sides (default 0: a quiet machine)
# QUARN_BENCH_NGINX   1: also serve the same folder with nginx (Debian's nginx-light) and run the
#                     pair against it (default: when /usr/sbin/nginx is there)
# QUARN_BENCH_CAP_MIB the bandwidth cap of the capped run in MiB/s (default: half the rate of the
#                     uncapped install)
#
# 1. Fresh install: quarn-install (fetch, decrypt, decompress, hash every chunk and file, write)
#    against the grouped pipeline a user would script for the same job: the files dealt into N
#    streams (N = cores) of about equal bytes, each stream one keep-alive `curl -K LIST` over
#    its files' chunk objects in order, one `zstd -dc`, a small C splitter (install_splitter.c)
#    that writes each file and passes the bytes on, and one `b3sum` over them. The tools fetch the same objects'
#    compressed bytes unsealed (no command-line tool opens the engine's AES-GCM objects; the
#    sealed ones are 28 bytes longer), from the same server, and write the same files and
#    bytes. Ratio above 1: the engine took longer.
# 2. A verify-only run (the same install again) against `b3sum --no-mmap` over the files.
# 3. A fresh install under a bandwidth cap: the rate between the first and the last byte
#    received, as a share of the cap (the 4 MiB burst of the start included).
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mib=${QUARN_BENCH_MIB:-1024}
runs=${QUARN_BENCH_RUNS:-3}
load=${QUARN_BENCH_LOAD:-0}
chunk=$((1 << 20))
jobs=$(nproc)
install_tool=$build/libs/quarn-core/quarn-install
builder=$build/tests/tools/depot-builder/depot-builder
fake=$build/tests/orvane-fake-cdn
splitter=$build/bench/install_splitter
for p in "$install_tool" "$builder" "$fake" "$splitter"; do
  [ -x "$p" ] || { echo "quarn_install_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
for t in curl zstd b3sum /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "quarn_install_bench: $t is not installed"; exit 0; }
done
nginx_bin=/usr/sbin/nginx
use_nginx=${QUARN_BENCH_NGINX:-$([ -x "$nginx_bin" ] && echo 1 || echo 0)}

work=$(mktemp -d "${QUARN_BENCH_DIR:-${TMPDIR:-/tmp}}/quarn-install-bench-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

field() { sed -n "s/^$1: //p" "$2"; }
rate() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[1]) / 1048576 / float(sys.argv[2]):.1f}')" "$1" "$2"; }
share() { /usr/bin/python3 -c "import sys; print(f'{100 * float(sys.argv[1]) / float(sys.argv[2]):.1f}')" "$1" "$2"; }
free_port() { /usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"; }

echo "== quarn_install_bench: ${mib} MiB depot, ${jobs} cores, ${runs} interleaved runs, load ${load}, in $work"

# The tree: many small files, some of a few MiB, a few large ones, nested; half of them
# incompressible, half about half compressible.
/usr/bin/python3 - "$work" "$mib" <<'PY'
import os, random, sys
work, mib = sys.argv[1], int(sys.argv[2])
sizes = open(os.path.join(work, "sizes.txt"), "w")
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
    sizes.write(f"{os.path.relpath(path, os.path.join(work, 'tree'))}\t{size}\n")
    total += size
    i += 1
print(f"tree: {i} files, {total} bytes")
PY

port=$(free_port)
base=http://127.0.0.1:$port
"$builder" --tree "$work/tree" --out "$work/cdn" --chunk-size "$chunk" --base-url "$base" \
  --plain-copies >/dev/null
rm -rf "$work/tree"
objects=$(find "$work/cdn/depot" -path '*/c/*' -type f | wc -l)
object_bytes=$(find "$work/cdn/depot" -path '*/c/*' -type f -printf '%s\n' | awk '{s += $1} END {print s}')
plain_bytes=$(find "$work/cdn/plain" -name '*.zst' -printf '%s\n' | awk '{s += $1} END {print s}')
echo "depot: $objects chunk objects, $object_bytes bytes sealed, $plain_bytes bytes unsealed"

"$fake" --root "$work/cdn" --port "$port" >"$work/fake.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/fake.log" && break; sleep 0.1; done
# Both sides fetch from the page cache.
find "$work/cdn" -type f -print0 | xargs -0 cat >/dev/null

# The tools' side: the files dealt into $jobs groups of about equal bytes, largest first; for
# each group a curl config naming its chunk objects in order and a list of its files and sizes.
/usr/bin/python3 - "$work" "$jobs" <<'PY'
import os, sys
work, n = sys.argv[1], int(sys.argv[2])
sizes = dict(l.rstrip("\n").split("\t") for l in open(os.path.join(work, "sizes.txt")))
files = []
for line in open(os.path.join(work, "cdn/plain/files.txt")):
    f = line.rstrip("\n").split("\t")
    files.append((int(sizes[f[0]]), f[0], f[1:]))
files.sort(key=lambda f: -f[0])
groups = [[0, []] for _ in range(n)]
for f in files:
    g = min(groups, key=lambda g: g[0])
    g[0] += f[0]
    g[1].append(f)
os.makedirs(os.path.join(work, "groups"), exist_ok=True)
for i, (_, fs) in enumerate(groups):
    with open(os.path.join(work, "groups", f"{i}.list"), "w") as lst, \
         open(os.path.join(work, "groups", f"{i}.paths"), "w") as paths:
        for size, rel, chunks in fs:
            lst.write(f"{rel}\t{size}\n")
            for c in chunks:
                paths.write(c + "\n")
PY
# Curl configs for a base URL: GROUPS_DIR/N.cfg beside each N.paths.
make_configs() {  # BASE
  for p in "$work"/groups/*.paths; do
    sed "s#.*#url = \"$1&\"#" "$p" >"${p%.paths}.cfg"
  done
}
# All the streams at once; fails when one of them failed.
cat >"$work/tools.sh" <<'SH'
#!/usr/bin/env bash
set -o pipefail
groups=$1 dest=$2 split=$3
pids=()
for list in "$groups"/*.list; do
  cfg=${list%.list}.cfg
  if [ -s "$cfg" ]; then
    curl -sf -K "$cfg" | zstd -dcq | "$split" "$list" "$dest" | b3sum >/dev/null &
  else
    "$split" "$list" "$dest" </dev/null >/dev/null &
  fi
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
SH
chmod +x "$work/tools.sh"

if [ "$load" -gt 0 ]; then
  for _ in $(seq "$load"); do
    # Started straight from here, so that the cleanup's signal reaches timeout, which hands it
    # on to the loop: in a subshell it only ended the subshell, and the loops ran on for an hour.
    timeout 3600 /usr/bin/python3 -c "while True: pass" &
    pids+=($!)
  done
fi

pair() {  # NAME BASE_URL MANIFEST_URL
  echo "-- fresh install, $1"
  make_configs "$2"
  /usr/bin/python3 "$here/interleave.py" --name "install vs grouped curl -K|zstd -dc|split|b3sum, $1, load $load" \
    --runs "$runs" --target "<= 0.6x" --before "rm -rf '$work/inst' '$work/tools'" \
    --a "engine (quarn-install)" "'$install_tool' --manifest-url '$3' --dir '$work/inst' >'$work/engine.out' && grep -q '^result: ok' '$work/engine.out'" \
    --b "tools, $jobs grouped streams" "'$work/tools.sh' '$work/groups' '$work/tools' '$splitter'"
  # The last run was the tools': their files are still there, beside the engine's of one more
  # run, and the engine says what it did.
  "$install_tool" --manifest-url "$3" --dir "$work/inst" >"$work/engine.out" || true
  echo "  engine: $(field result "$work/engine.out"), $(field bytes "$work/engine.out") bytes," \
    "peak memory $(field peak_rss_kib "$work/engine.out") KiB"
  [ -d "$work/tools" ] || echo "  the tools' streams failed!"
  diff -rq -x .ovsync "$work/inst" "$work/tools" >/dev/null && echo "  both wrote the same files" ||
    echo "  the two sides wrote different files!"
}
pair "fake CDN" "$base" "$base/version.json"

if [ "$use_nginx" = 1 ] && [ -x "$nginx_bin" ]; then
  nport=$(free_port)
  mkdir -p "$work/nginx"
  # nginx's workers drop to an unprivileged user: they must be able to read the CDN's folder.
  chmod 755 "$work"
  chmod -R a+rX "$work/cdn"
  sed "s#127.0.0.1:$port#127.0.0.1:$nport#g" "$work/cdn/version.json" >"$work/cdn/version-nginx.json"
  cat >"$work/nginx/nginx.conf" <<NG
worker_processes $jobs;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx;
  server { listen 127.0.0.1:$nport; root $work/cdn; }
}
NG
  "$nginx_bin" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nport/version.json" >/dev/null && break; sleep 0.1; done
  pair "nginx" "http://127.0.0.1:$nport" "http://127.0.0.1:$nport/version-nginx.json"
fi

echo "-- verify-only run (the same install again: every file checked, nothing fetched)"
"$install_tool" --manifest-url "$base/version.json" --dir "$work/inst" >"$work/engine.out" || true
/usr/bin/python3 "$here/interleave.py" --name "verify-only install vs b3sum --no-mmap, $jobs processes" \
  --runs "$runs" \
  --a "engine (quarn-install, nothing to fetch)" "'$install_tool' --manifest-url '$base/version.json' --dir '$work/inst' >'$work/verify.out'" \
  --b "b3sum --no-mmap" "find '$work/inst' -type f ! -name .ovsync -print0 | xargs -0 -P $jobs -n 64 b3sum --no-mmap"
echo "  engine: $(field result "$work/verify.out"), $(field bytes "$work/verify.out") bytes fetched"

echo "-- capped run (fake CDN)"
# Without the other runs' files, whose pages the kernel would still be writing out: the uncapped
# rate is then the engine's own, and the cap below it holds for the whole run.
rm -rf "$work/inst" "$work/tools"
if [ -n "${QUARN_BENCH_CAP_MIB:-}" ]; then
  cap=$((QUARN_BENCH_CAP_MIB << 20))
else
  # Half of what the uncapped run reached, so that the cap is what holds it back.
  "$install_tool" --manifest-url "$base/version.json" --dir "$work/fresh" >"$work/fresh.out" || true
  cap=$(/usr/bin/python3 -c "import sys; print(int(float(sys.argv[1]) / float(sys.argv[2]) / 2))" \
    "$(field bytes "$work/fresh.out")" "$(field seconds "$work/fresh.out")")
  rm -rf "$work/fresh"
fi
"$install_tool" --manifest-url "$base/version.json" --dir "$work/capped" --cap "$cap" >"$work/capped.out" || true
capped_s=$(field transfer_seconds "$work/capped.out")
capped_bytes=$(field bytes "$work/capped.out")
echo "engine: $(field result "$work/capped.out"), cap $(rate "$cap" 1) MiB/s: $capped_bytes bytes" \
  "between the first and the last byte ${capped_s} s, $(rate "$capped_bytes" "$capped_s") MiB/s," \
  "$(share "$(rate "$capped_bytes" "$capped_s")" "$(rate "$cap" 1)")% of the cap"
