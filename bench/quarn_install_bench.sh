#!/usr/bin/env bash
# A fresh install by the engine against the fake CDN on loopback, beside the pipeline a user
# would script for the same job, on the same server, in turn. It reports; it never fails a build.
#
#   bench/quarn_install_bench.sh [BUILD_DIR]
#
# The engine and the tools run on the CPUs this script was given (run it under `taskset -c 2,3`
# for two); the servers run on the machine's other CPUs where it has any, as a player's CDN is
# not on the player's machine.
#
# QUARN_BENCH_MIB     size of the generated depot in MiB (default 2048)
# QUARN_BENCH_RUNS    interleaved runs of each side after a warm-up (default 3)
# QUARN_BENCH_DIR     where the depot, the CDN's folder and the installs are made (default $TMPDIR)
# QUARN_BENCH_LOAD    busy processes running beside both sides (default 0: a quiet machine)
# QUARN_BENCH_NGINX   1: also serve the same folder with nginx (Debian's nginx-light) and run the
#                     pair against it (default: when /usr/sbin/nginx is there)
# QUARN_BENCH_LINK_MBIT the capped link's rates in Mbit/s, one install each (default "400 1000")
# QUARN_BENCH_LINK_MS  the delay the fake CDN adds to each answer on that link (default 50)
#
# 1. Fresh install: quarn-install (fetch, decrypt, decompress, hash every chunk and file, write)
#    against the grouped pipeline a user would script for the same job: the files dealt into N
#    streams (N = cores) of about equal bytes, each stream one keep-alive `curl -K LIST` over
#    its files' chunk objects in order, one `zstd -dc`, a small C splitter (install_splitter.c)
#    that writes each file and passes the bytes on, and one `b3sum` over them. The tools fetch the same objects'
#    compressed bytes unsealed (no command-line tool opens the engine's AES-GCM objects; the
#    sealed ones are 28 bytes longer), from the same server, and write the same files and
#    bytes. Ratio above 1: the engine took longer.
#    Beside it, the engine's CPU seconds per GiB installed against the floor of the work an
#    install cannot do without, each part measured with a tool on the same objects and files in
#    the same run: receiving the sealed objects (curl, into /dev/null), opening them (AES-256-GCM
#    through python3-cryptography, that is OpenSSL, into one reused buffer, timed around the
#    calls alone), inflating them (zstd -d over them as one stream, less cat's reading of it),
#    hashing every byte twice, once for its chunk and once for its file (b3sum --no-mmap over
#    the files, less cat's reading of them, twice), and writing the files (the splitter, fed
#    from /dev/zero, writing the same paths and sizes). Ratio above 1: the engine spent more.
# 2. A verify-only run (the same install again) against `b3sum --no-mmap` over the files.
# 3. A fresh install over a capped link: in a network namespace of this script's own, loopback
#    is held to QUARN_BENCH_LINK_MBIT by a tbf queue and the fake CDN there waits
#    QUARN_BENCH_LINK_MS before each answer. Printed: the rate between the first and the last
#    body byte received as a share of the link, and the engine's peak memory.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
mib=${QUARN_BENCH_MIB:-2048}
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
# The CPUs of the client side, and the others, for the servers.
client_cpus=$(taskset -pc $$ | sed 's/.*: //')
server_cpus=$(/usr/bin/python3 - "$(cat /sys/devices/system/cpu/online)" "$client_cpus" <<'PY'
import sys
def cpus(text):
    out = set()
    for part in text.strip().split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out
print(",".join(str(c) for c in sorted(cpus(sys.argv[1]) - cpus(sys.argv[2]))))
PY
)
if [ -n "$server_cpus" ]; then
  serve=(taskset -c "$server_cpus")
else
  serve=()
fi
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
echo "client on CPUs $client_cpus, servers on ${server_cpus:-the same CPUs (the machine has no others)}," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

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
kek=$(/usr/bin/python3 -c "print(bytes(range(7, 39)).hex())")
"$builder" --tree "$work/tree" --out "$work/cdn" --chunk-size "$chunk" --base-url "$base" \
  --plain-copies --kek "$kek" >/dev/null
rm -rf "$work/tree"
objects=$(find "$work/cdn/depot" -path '*/c/*' -type f | wc -l)
object_bytes=$(find "$work/cdn/depot" -path '*/c/*' -type f -printf '%s\n' | awk '{s += $1} END {print s}')
plain_bytes=$(find "$work/cdn/plain" -name '*.zst' -printf '%s\n' | awk '{s += $1} END {print s}')
echo "depot: $objects chunk objects, $object_bytes bytes sealed, $plain_bytes bytes unsealed"

"${serve[@]}" "$fake" --root "$work/cdn" --port "$port" >"$work/fake.log" &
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
    --medians "$work/medians.txt" \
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
engine_cpu=$(cut -d' ' -f2 "$work/medians.txt")

# The floor of the engine's work, each part with a tool on the same objects and files.
echo "-- CPU seconds per GiB installed: the engine against the floor of its work"
installed=$(awk -F'\t' '{s += $2} END {print s}' "$work/sizes.txt")
cpu_of() {  # COMMAND...: its CPU seconds (user and system, its children's included)
  /usr/bin/time -q -f "%U %S" -o "$work/cpu.txt" "$@" >/dev/null 2>"$work/cpu.err" ||
    { echo "  failed: $* ($(tail -c 300 "$work/cpu.err"))" >&2; }
  tail -1 "$work/cpu.txt" | awk '{print $1 + $2}'
}
minus() { /usr/bin/python3 -c "import sys; print(f'{max(0.0, float(sys.argv[1]) - float(sys.argv[2])):.3f}')" "$1" "$2"; }
depot=$(basename "$(dirname "$(dirname "$(find "$work/cdn/depot" -path '*/c/*' -type f | head -1)")")")
for p in "$work"/groups/*.paths; do
  sed "s#^/plain/\(.*\)\.zst\$#url = \"$base/depot/$depot/c/\1\"#" "$p" >"${p%.paths}.sealed"
done
# The objects' compressed bytes as one stream of frames, so that inflating them costs what
# inflating does, not a context and a file for each of thousands of objects.
find "$work/cdn/plain" -name '*.zst' -print0 | sort -z | xargs -0 cat >"$work/all.zst"
# The object keys, for opening the sealed objects as the engine does: b3sum's keyed mode derives
# them from the depot's key as the engine's key schedule does.
/usr/bin/python3 - "$work" "$kek" <<'PY'
import base64, glob, os, subprocess, sys
work, kek = sys.argv[1], bytes.fromhex(sys.argv[2])
keys_dir = os.path.join(work, "keys")
os.makedirs(keys_dir, exist_ok=True)
def keyed(key, paths):
    out = subprocess.run(["b3sum", "--keyed", "--no-names", *paths], input=key,
                         capture_output=True, check=True).stdout.split()
    return [h.decode() for h in out]
label = os.path.join(keys_dir, "label")
open(label, "wb").write(b"chunk-kek")
chunk_kek = bytes.fromhex(keyed(kek, [label])[0])
objects = sorted(glob.glob(os.path.join(work, "cdn", "depot", "*", "c", "*")))
digests = []
for i, path in enumerate(objects):
    digests.append(os.path.join(keys_dir, f"d{i}"))
    open(digests[-1], "wb").write(base64.urlsafe_b64decode(os.path.basename(path) + "==")[2:])
with open(os.path.join(keys_dir, "keys"), "w") as out:
    for at in range(0, len(digests), 256):
        for path, key in zip(objects[at:at + 256], keyed(chunk_kek, digests[at:at + 256])):
            out.write(f"{path}\t{key}\n")
PY
# One measurement of each part of the floor, in CPU seconds: receive open inflate hash write.
floor_parts() {
  local receive open inflate hash_once write
  receive=$(cpu_of bash -c 'for c in "$@"; do [ -s "$c" ] && curl -sf -K "$c" >/dev/null & done; wait' _ "$work"/groups/*.sealed)
  # Into one reused buffer, as the engine opens into its pool's buffers (the one-shot call's new
  # output object costs several times the cipher); only the decryption calls are timed.
  open=$(/usr/bin/python3 - "$work" <<'PY'
import base64, os, sys, time
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
work = sys.argv[1]
spent, failed, count = 0.0, 0, 0
out = bytearray(0)
for line in open(os.path.join(work, "keys", "keys")):
    path, key = line.split()
    sealed = memoryview(open(path, "rb").read())
    nonce = base64.urlsafe_b64decode(os.path.basename(path) + "==")[2:14]
    if len(out) < len(sealed) + 15:
        out = bytearray(len(sealed) + 15)
    start = time.process_time()
    try:
        opener = Cipher(algorithms.AES(bytes.fromhex(key)),
                        modes.GCM(nonce, bytes(sealed[-16:]))).decryptor()
        opener.update_into(sealed[:-16], out)
        opener.finalize()
    except InvalidTag:
        failed += 1
    spent += time.process_time() - start
    count += 1
if failed:
    print(f"  {failed} of {count} objects did not open", file=sys.stderr)
print(f"{spent:.3f}")
PY
)
  inflate=$(minus "$(cpu_of zstd -dcq "$work/all.zst")" "$(cpu_of cat "$work/all.zst")")
  hash_once=$(minus "$(cpu_of bash -c "find '$work/inst' -type f ! -name .ovsync -print0 | xargs -0 b3sum --no-mmap")" \
    "$(cpu_of bash -c "find '$work/inst' -type f ! -name .ovsync -print0 | xargs -0 cat")")
  rm -rf "$work/zero"
  write=$(cpu_of bash -c 'for l in "$1"/*.list; do "$2" "$l" "$3" </dev/zero || exit 1; done' _ "$work/groups" "$splitter" "$work/zero")
  rm -rf "$work/zero"
  echo "$receive $open $inflate $hash_once $write"
}
# As many times as the engine ran, so that a busy moment of the machine weighs on neither side
# alone; the median of each part is taken.
for _ in $(seq "$runs"); do floor_parts; done >"$work/floor.txt"
/usr/bin/python3 - "$engine_cpu" "$installed" "$work/floor.txt" <<'PY'
import statistics, sys
engine, installed = float(sys.argv[1]), float(sys.argv[2])
rows = [list(map(float, line.split())) for line in open(sys.argv[3])]
receive, opened, inflate, hash_once, write = (statistics.median(r[i] for r in rows) for i in range(5))
gib = installed / (1 << 30)
floor = receive + opened + inflate + 2 * hash_once + write
print(f"  engine: {engine:.2f} CPU s for {gib:.2f} GiB (median of the runs above), "
      f"{engine / gib:.2f} per GiB")
print(f"  floor (medians of {len(rows)} runs): receive {receive:.2f} (curl) + open {opened:.2f} "
      f"(python3-cryptography) + inflate {inflate:.2f} (zstd -d) + hash 2 x {hash_once:.2f} "
      f"(b3sum --no-mmap) + write {write:.2f} (the splitter) = {floor:.2f} CPU s, "
      f"{floor / gib:.2f} per GiB")
print(f"RATIO install CPU seconds per GiB vs the floor of its work measured with the tools: "
      f"{engine / floor:.2f}x ({engine / gib:.2f} vs {floor / gib:.2f}), target <= 1.15x")
PY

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
  "${serve[@]}" "$nginx_bin" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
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

link_rates=${QUARN_BENCH_LINK_MBIT:-400 1000}
link_ms=${QUARN_BENCH_LINK_MS:-50}
rm -rf "$work/inst" "$work/tools"
if ! unshare -rn true 2>/dev/null || ! command -v tc >/dev/null; then
  echo "-- capped link: no network namespace (unshare -rn) or no tc (iproute2) here: not measured"
  exit 0
fi
cat >"$work/capped.sh" <<'SH'
set -euo pipefail
work=$1 fake=$2 tool=$3 port=$4 mbit=$5 ms=$6
shift 6  # what the server runs under
ip link set lo up
# A burst of 2 ms of the rate (at least two of loopback's largest packets) and a queue of 20 ms.
rate=$((mbit * 125000))
burst=$((rate / 500 > 131072 ? rate / 500 : 131072))
tc qdisc add dev lo root tbf rate "${mbit}mbit" burst "$burst" limit $((rate / 50 + burst))
"$@" "$fake" --root "$work/cdn" --port "$port" --latency-ms "$ms" >"$work/capped-fake.log" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/capped-fake.log" && break; sleep 0.1; done
"$tool" --manifest-url "http://127.0.0.1:$port/version.json" --dir "$work/capped" >"$work/capped.out" || true
kill "$server"
wait "$server" || true
tc -s qdisc show dev lo >"$work/capped-queue.txt"
SH
for link_mbit in $link_rates; do
  echo "-- capped link: ${link_mbit} Mbit/s on loopback (tbf, in a network namespace of its own)," \
    "the fake CDN ${link_ms} ms before each answer, load average $(cut -d' ' -f1 /proc/loadavg)"
  rm -rf "$work/capped"
  unshare -rn bash "$work/capped.sh" "$work" "$fake" "$install_tool" "$port" "$link_mbit" "$link_ms" "${serve[@]}"
  capped_s=$(field transfer_seconds "$work/capped.out")
  capped_bytes=$(field bytes "$work/capped.out")
  peak_kib=$(field peak_rss_kib "$work/capped.out")
  link_mib=$(/usr/bin/python3 -c "import sys; print(int(sys.argv[1]) * 125000 / 1048576)" "$link_mbit")
  got_mib=$(rate "$capped_bytes" "$capped_s")
  echo "  engine: $(field result "$work/capped.out"), $capped_bytes bytes between the first and the" \
    "last byte ${capped_s} s, $got_mib MiB/s of the link's $(printf '%.1f' "$link_mib") MiB/s;" \
    "the queue dropped $(sed -n 's/.*dropped \([0-9]*\).*/\1/p' "$work/capped-queue.txt" | head -1) packets"
  echo "RATIO install over a ${link_mbit} Mbit/s link with ${link_ms} ms before each answer: $(share "$got_mib" "$link_mib")% of the link" \
    "(target >= 95%), peak memory $((peak_kib / 1024)) MiB (target <= 220 MiB)"
done
