#!/usr/bin/env bash
# A fresh install by the engine against the fake CDN on loopback, beside the pipeline a user
# would script for the same job, on the same server, in turn. It reports; it never fails a build.
#
#   bench/quarn_install_bench.sh [BUILD_DIR]
#
# The engine and the tools run on QUARN_BENCH_CPUS of the CPUs this script was given (it pins
# itself with taskset); the servers run on the machine's other CPUs, as a player's CDN is not on
# the player's machine. Every figure is printed beside its reference and the load average it was
# taken at: on a machine doing other work the pairs still compare, the absolute times do not.
#
# QUARN_BENCH_CPUS    the client's CPUs (default 2)
# QUARN_BENCH_MIB     size of the generated large tree in MiB (default 2048)
# QUARN_BENCH_SMALL_FILES  files of the tree of small files, 0.5 to 96 KiB each (default 20000)
# QUARN_BENCH_RUNS    interleaved runs of each side after a warm-up (default 3)
# QUARN_BENCH_DIR     where the depots, the CDN's folders and the installs are made (default $TMPDIR)
# QUARN_BENCH_LOAD    busy processes running beside both sides (default 0: a quiet machine)
# QUARN_BENCH_NGINX   1: also serve the large tree with nginx (Debian's nginx-light) and run the
#                     pair against it (default: when /usr/sbin/nginx is there)
# QUARN_BENCH_LINK_MBIT the capped link's rates in Mbit/s, one install of the large tree and
#                     QUARN_BENCH_RUNS of the small one each (default "400 1000")
# QUARN_BENCH_LINK_MS  the delay the fake CDN adds to each answer on that link (default 50)
# QUARN_BENCH_MEMORY_MIB the sizes in MiB of the trees whose install's peak memory is measured
#                     (default "256 1024 2048 4096"; empty: not measured)
#
# 1. Fresh install of the large tree: quarn-install (fetch, decrypt, decompress, hash every chunk
#    and file, write) against the grouped pipeline a user would script for the same job: the
#    files dealt into N streams (N = the client's CPUs) of about equal bytes, each stream one
#    keep-alive `curl -K LIST` over its files' chunk objects in order, one `zstd -dc`, a small C
#    splitter (install_splitter.c) that writes each file and passes the bytes on, and one `b3sum`
#    over them. The tools fetch the same objects' compressed bytes unsealed (no command-line tool
#    opens the engine's AES-GCM objects; the sealed ones are 28 bytes longer), from the same
#    server, and write the same files and bytes. Ratio above 1: the engine took longer. Then the
#    same pair with the tools followed by `sync -f` (a flush of the file system they wrote to),
#    since the engine's run ends with its files on the disk, and the two pipelines side by side.
# 2. The engine's CPU seconds per GiB installed against the floor of the work an install cannot
#    do without: each part the tools' own compute on the same data, in one process each, plus the
#    kernel's copies. Receiving: one `curl -K` over one keep-alive connection, every sealed object
#    (user and system time). Opening: the sealed bytes at the rate `openssl speed -evp
#    aes-256-gcm -decrypt` gives at 1 MiB. Inflating: `zstd -d` over the objects as one stream
#    (user time). Hashing every byte twice, once for its chunk and once for its file: `b3sum
#    --no-mmap --num-threads 1` over the files (user time), twice. Writing: a plain writer of the
#    same paths and sizes from one buffer (install_splitter --write; user and system time), in
#    writes of 64 KiB and of 1 MiB, the cheaper taken. Ratio above 1: the engine spent more.
#    The same floor with a lean receive in place of curl's: every sealed object over one
#    keep-alive connection read from the socket straight into memory (lean_receive.c), what
#    receiving costs at the least.
# 3. A verify-only run (the same install again) against `b3sum --no-mmap` over the files, as
#    many processes as the client has CPUs.
# 4. A fresh install of each tree over a capped link: in a network namespace of this script's
#    own, loopback is held to QUARN_BENCH_LINK_MBIT by a tbf queue and the fake CDN there waits
#    QUARN_BENCH_LINK_MS before each answer. Printed: the rate between the first and the last
#    body byte received as a share of the link, beside what the 64 requests the CDN client keeps
#    in flight at most allow for the tree's objects at that wait (the ceiling), and the engine's
#    peak memory. The tree of small files, whose rate only that ceiling bounds, is installed
#    QUARN_BENCH_RUNS times at each rate: each run's share of the ceiling, and of the same bound
#    as a run can reach it (the limit growing from 8 as the answers come, each answer after the
#    wait the fake CDN really took, from its trace), then their median and the worst run.
# 5. The engine's peak memory in a fresh install from the fake CDN on loopback, for trees made as
#    the large one is, of QUARN_BENCH_MEMORY_MIB each (default "256 1024 2048 4096"): what a run
#    holds should not grow with the tree.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

# The CPUs the script was given, and as many of them as the client takes.
cpus_of() {  # "0-3,6" → "0 1 2 3 6"
  /usr/bin/python3 -c '
import sys
out = []
for part in sys.argv[1].strip().split(","):
    lo, _, hi = part.partition("-")
    out.extend(range(int(lo), int(hi or lo) + 1))
print(" ".join(map(str, out)))' "$1"
}
want_cpus=${QUARN_BENCH_CPUS:-2}
given=($(cpus_of "$(taskset -pc $$ | sed 's/.*: //')"))
if [ -z "${QUARN_BENCH_PINNED:-}" ] && [ "${#given[@]}" -gt "$want_cpus" ]; then
  # The last ones: the first CPUs take more of the machine's interrupts.
  pick=$(IFS=,; echo "${given[*]: -$want_cpus}")
  exec env QUARN_BENCH_PINNED=1 taskset -c "$pick" bash "$0" "$@"
fi

mib=${QUARN_BENCH_MIB:-2048}
small_files=${QUARN_BENCH_SMALL_FILES:-20000}
runs=${QUARN_BENCH_RUNS:-3}
load=${QUARN_BENCH_LOAD:-0}
chunk=$((1 << 20))
jobs=$(nproc)
# QUARN_BENCH_ENGINE: the quarn-install of another build, to compare two builds on the same trees.
install_tool=${QUARN_BENCH_ENGINE:-$build/libs/quarn-core/quarn-install}
builder=$build/tests/tools/depot-builder/depot-builder
fake=$build/tests/orvane-fake-cdn
splitter=$build/bench/install_splitter
lean=$build/bench/lean_receive
for p in "$install_tool" "$builder" "$fake" "$splitter" "$lean"; do
  [ -x "$p" ] || { echo "quarn_install_bench: $p is not built (the benchmarks target builds it)"; exit 0; }
done
for t in curl zstd b3sum openssl /usr/bin/python3; do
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
loadavg() { cut -d' ' -f1 /proc/loadavg; }
rate() { /usr/bin/python3 -c "import sys; print(f'{float(sys.argv[1]) / 1048576 / float(sys.argv[2]):.1f}')" "$1" "$2"; }
share() { /usr/bin/python3 -c "import sys; print(f'{100 * float(sys.argv[1]) / float(sys.argv[2]):.1f}')" "$1" "$2"; }
free_port() { /usr/bin/python3 -c "import socket; s = socket.socket(); s.bind(('127.0.0.1', 0)); print(s.getsockname()[1])"; }

echo "== quarn_install_bench: a ${mib} MiB tree and one of ${small_files} small files, ${jobs} client CPUs," \
  "${runs} interleaved runs, ${load} busy processes added beside both sides, in $work"
echo "client on CPUs $client_cpus, servers on ${server_cpus:-the same CPUs (the machine has no others)}," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"

# The trees. The large one: many small files, some of a few MiB, a few large ones, nested. The
# small one: files of 0.5 to 96 KiB, as a game's scripts, shaders and configuration come. In
# both, half the files are incompressible and half about half compressible.
/usr/bin/python3 "$here/lib/bench_trees.py" "$work" "$mib" "$small_files"

kek=$(/usr/bin/python3 -c "print(bytes(range(7, 39)).hex())")
declare -A port
for t in large small; do
  port[$t]=$(free_port)
  "$builder" --tree "$work/tree-$t" --out "$work/cdn-$t" --chunk-size "$chunk" \
    --base-url "http://127.0.0.1:${port[$t]}" --plain-copies --kek "$kek" >/dev/null
  rm -rf "$work/tree-$t"
  objects=$(find "$work/cdn-$t/depot" -path '*/c/*' -type f | wc -l)
  object_bytes=$(find "$work/cdn-$t/depot" -path '*/c/*' -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "depot $t: $objects chunk objects, $object_bytes bytes sealed"
done
base=http://127.0.0.1:${port[large]}

"${serve[@]}" "$fake" --root "$work/cdn-large" --port "${port[large]}" >"$work/fake.log" &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/fake.log" && break; sleep 0.1; done
# Both sides fetch from the page cache.
find "$work/cdn-large" -type f -print0 | xargs -0 cat >/dev/null

# The tools' side: the files dealt into $jobs groups of about equal bytes, largest first; for
# each group a curl config naming its chunk objects in order and a list of its files and sizes.
/usr/bin/python3 - "$work" "$jobs" <<'PY'
import os, sys
work, n = sys.argv[1], int(sys.argv[2])
sizes = dict(l.rstrip("\n").split("\t") for l in open(os.path.join(work, "sizes-large.txt")))
files = []
for line in open(os.path.join(work, "cdn-large/plain/files.txt")):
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

busy=$([ "$load" -gt 0 ] && echo ", $load busy processes beside" || true)
pair() {  # NAME BASE_URL MANIFEST_URL
  echo "-- fresh install of the large tree, $1, load average $(loadavg)"
  make_configs "$2"
  /usr/bin/python3 "$here/interleave.py" --name "install vs grouped curl -K|zstd -dc|split|b3sum, $1$busy" \
    --runs "$runs" --target "<= 0.6x" --before "rm -rf '$work/inst' '$work/tools' && sync" \
    --medians "$work/medians.txt" \
    --a "engine (quarn-install)" "'$install_tool' --manifest-url '$3' --dir '$work/inst' >'$work/engine.out' && grep -q '^result: ok' '$work/engine.out'" \
    --b "tools, $jobs grouped streams" "'$work/tools.sh' '$work/groups' '$work/tools' '$splitter'"
  # The engine's run ends once its files are on the disk (it flushes them before the state names
  # them); the tools' ends with theirs still in the page cache. The same tools made as durable:
  # followed by sync -f, a flush of the file system they wrote to.
  /usr/bin/python3 "$here/interleave.py" --name "install vs the same tools then sync -f, $1$busy" \
    --runs "$runs" --before "rm -rf '$work/inst' '$work/tools' && sync" \
    --medians "$work/medians-durable.txt" \
    --a "engine (quarn-install)" "'$install_tool' --manifest-url '$3' --dir '$work/inst' >'$work/engine.out' && grep -q '^result: ok' '$work/engine.out'" \
    --b "tools, $jobs grouped streams, then sync -f" "'$work/tools.sh' '$work/groups' '$work/tools' '$splitter' && sync -f '$work/tools'"
  # The two pipelines side by side: what making the tools' files durable costs them.
  read -r plain_engine _ _ plain_tools _ _ <"$work/medians.txt"
  read -r durable_engine _ _ durable_tools _ _ <"$work/medians-durable.txt"
  /usr/bin/python3 -c "
import sys
pe, pt, de, dt = map(float, sys.argv[1:5])
print(f'  the pipeline, median wall s: plain {pt:.3f}, durable (then sync -f) {dt:.3f} '
      f'({dt - pt:+.3f}); the engine {pe:.3f} beside the plain, {de:.3f} beside the durable')
" "$plain_engine" "$plain_tools" "$durable_engine" "$durable_tools"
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

# The floor of the engine's work, each part the tools' own compute on the same data.
echo "-- CPU seconds per GiB installed: the engine against the floor of its work, load average $(loadavg)"
installed=$(awk -F'\t' '{s += $2} END {print s}' "$work/sizes-large.txt")
sealed_bytes=$(find "$work/cdn-large/depot" -path '*/c/*' -type f -printf '%s\n' | awk '{s += $1} END {print s}')
objects=$(find "$work/cdn-large/depot" -path '*/c/*' -type f | wc -l)
cpu_of() {  # FORMAT COMMAND...: its CPU seconds as /usr/bin/time's FORMAT gives them (%U, %S)
  local format=$1
  shift
  /usr/bin/time -q -f "$format" -o "$work/cpu.txt" "$@" >/dev/null 2>"$work/cpu.err" ||
    { echo "  failed: $* ($(tail -c 300 "$work/cpu.err"))" >&2; }
  tail -1 "$work/cpu.txt" | awk '{s = 0; for (i = 1; i <= NF; i++) s += $i; print s}'
}
depot=$(basename "$(dirname "$(dirname "$(find "$work/cdn-large/depot" -path '*/c/*' -type f | head -1)")")")
# Every sealed object, in the order the files take them, for one connection.
cat "$work"/groups/*.paths | sed "s#^/plain/\(.*\)\.zst\$#url = \"$base/depot/$depot/c/\1\"#" >"$work/sealed.cfg"
sed 's#^url = "[^/]*//[^/]*\(/.*\)"$#\1#' "$work/sealed.cfg" >"$work/sealed.paths"
# The objects' compressed bytes as one stream of frames, so that inflating them costs what
# inflating does, not a context and a file for each of thousands of objects.
find "$work/cdn-large/plain" -name '*.zst' -print0 | sort -z | xargs -0 cat >"$work/all.zst"
# The writer's list: every file of the tree with its size.
cat "$work"/groups/*.list >"$work/all.list"
# OpenSSL's own rate of opening AES-256-GCM in pieces of 1 MiB, in bytes per CPU second.
aes_rate() {
  openssl speed -evp aes-256-gcm -decrypt -bytes 1048576 -seconds 2 -mr 2>/dev/null |
    sed -n 's/^+F:[0-9]*:[^:]*:\([0-9.]*\).*/\1/p' | tail -1
}
# One measurement of each part of the floor, in CPU seconds: receive open inflate hash write,
# and the lean receive.
floor_parts() {
  local receive open inflate hash_once write_small write_large receive_lean
  receive=$(cpu_of "%U %S" curl -sf -K "$work/sealed.cfg")
  receive_lean=$(cpu_of "%U %S" "$lean" 127.0.0.1 "${port[large]}" "$work/sealed.paths")
  open=$(/usr/bin/python3 -c "import sys; print(f'{int(sys.argv[1]) / float(sys.argv[2]):.3f}')" \
    "$sealed_bytes" "$(aes_rate)")
  inflate=$(cpu_of "%U" zstd -dcq "$work/all.zst")
  hash_once=$(cpu_of "%U" bash -c "find '$work/inst' -type f ! -name .ovsync -print0 | xargs -0 b3sum --no-mmap --num-threads 1")
  rm -rf "$work/written"
  write_small=$(cpu_of "%U %S" "$splitter" --write 65536 "$work/all.list" "$work/written")
  rm -rf "$work/written"
  write_large=$(cpu_of "%U %S" "$splitter" --write 1048576 "$work/all.list" "$work/written")
  rm -rf "$work/written"
  echo "$receive $open $inflate $hash_once $write_small $write_large $receive_lean"
}
# As many times as the engine ran, so that a busy moment of the machine weighs on neither side
# alone; the median of each part is taken.
for _ in $(seq "$runs"); do floor_parts; done >"$work/floor.txt"
/usr/bin/python3 - "$engine_cpu" "$installed" "$work/floor.txt" "$objects" "$sealed_bytes" <<'PY'
import statistics, sys
engine, installed = float(sys.argv[1]), float(sys.argv[2])
objects, sealed = int(sys.argv[4]), int(sys.argv[5])
rows = [list(map(float, line.split())) for line in open(sys.argv[3])]
receive, opened, inflate, hash_once, write_small, write_large, receive_lean = (
    statistics.median(r[i] for r in rows) for i in range(7))
write = min(write_small, write_large)
gib = installed / (1 << 30)
floor = receive + opened + inflate + 2 * hash_once + write
print(f"  floor, the medians of {len(rows)} runs, in CPU seconds for {gib:.2f} GiB:")
print(f"    receive  {receive:6.2f}  curl -K over one keep-alive connection, {objects} sealed objects (user + system)")
print(f"    open     {opened:6.2f}  {sealed} sealed bytes at openssl speed -evp aes-256-gcm -decrypt's rate at 1 MiB")
print(f"    inflate  {inflate:6.2f}  zstd -d over the objects as one stream (user)")
print(f"    hash     {2 * hash_once:6.2f}  2 x {hash_once:.2f}, b3sum --no-mmap --num-threads 1 over the files (user)")
print(f"    write    {write:6.2f}  install_splitter --write, the same paths and sizes from one buffer "
      f"(user + system; {write_small:.2f} in 64 KiB writes, {write_large:.2f} in 1 MiB)")
print(f"    total    {floor:6.2f}  {floor / gib:.2f} per GiB")
lean_floor = floor - receive + receive_lean
print(f"    receive  {receive_lean:6.2f}  lean: one keep-alive connection read straight into memory "
      f"(lean_receive; user + system), for a total of {lean_floor:.2f}, {lean_floor / gib:.2f} per GiB")
print(f"  engine     {engine:6.2f}  {engine / gib:.2f} per GiB (the median of the fresh installs above)")
print(f"RATIO install CPU seconds per GiB vs the floor of its work measured with the tools: "
      f"{engine / floor:.2f}x ({engine / gib:.2f} vs {floor / gib:.2f}), target <= 1.15x")
print(f"RATIO install CPU seconds per GiB vs the floor of its work with the lean receive: "
      f"{engine / lean_floor:.2f}x ({engine / gib:.2f} vs {lean_floor / gib:.2f})")
PY

if [ "$use_nginx" = 1 ] && [ -x "$nginx_bin" ]; then
  nport=$(free_port)
  mkdir -p "$work/nginx"
  # nginx's workers drop to an unprivileged user: they must be able to read the CDN's folder.
  chmod 755 "$work"
  chmod -R a+rX "$work/cdn-large"
  sed "s#127.0.0.1:${port[large]}#127.0.0.1:$nport#g" "$work/cdn-large/version.json" >"$work/cdn-large/version-nginx.json"
  # As many workers as the servers' CPUs.
  nworkers=$(echo "${server_cpus:-0}" | tr ',' '\n' | wc -l)
  cat >"$work/nginx/nginx.conf" <<NG
worker_processes $nworkers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $work/nginx;
  server { listen 127.0.0.1:$nport; root $work/cdn-large; }
}
NG
  "${serve[@]}" "$nginx_bin" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  pids+=($!)
  for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nport/version.json" >/dev/null && break; sleep 0.1; done
  pair "nginx" "http://127.0.0.1:$nport" "http://127.0.0.1:$nport/version-nginx.json"
fi

echo "-- verify-only run (the same install again: every file checked, nothing fetched), load average $(loadavg)"
"$install_tool" --manifest-url "$base/version.json" --dir "$work/inst" >"$work/engine.out" || true
/usr/bin/python3 "$here/interleave.py" --name "verify-only install vs b3sum --no-mmap, $jobs processes" \
  --runs "$runs" --target "<= 1.43x (0.7x b3sum's throughput)" \
  --a "engine (quarn-install, nothing to fetch)" "'$install_tool' --manifest-url '$base/version.json' --dir '$work/inst' >'$work/verify.out'" \
  --b "b3sum --no-mmap" "find '$work/inst' -type f ! -name .ovsync -print0 | xargs -0 -P $jobs -n 64 b3sum --no-mmap"
echo "  engine: $(field result "$work/verify.out"), $(field bytes "$work/verify.out") bytes fetched"

memory_mib=${QUARN_BENCH_MEMORY_MIB-256 1024 2048 4096}
if [ -n "$memory_mib" ]; then
  echo "-- peak memory of a fresh install from the fake CDN on loopback, by the tree's size," \
    "load average $(loadavg)"
  peaks=()
  for m in $memory_mib; do
    mport=$(free_port)
    /usr/bin/python3 "$here/lib/bench_trees.py" "$work" "$m" -1 >/dev/null
    "$builder" --tree "$work/tree-mem$m" --out "$work/cdn-mem$m" --chunk-size "$chunk" \
      --base-url "http://127.0.0.1:$mport" --kek "$kek" >/dev/null
    rm -rf "$work/tree-mem$m"
    "${serve[@]}" "$fake" --root "$work/cdn-mem$m" --port "$mport" >"$work/mem-fake.log" &
    mem_server=$!
    pids+=($mem_server)
    for _ in $(seq 100); do grep -q listening "$work/mem-fake.log" && break; sleep 0.1; done
    "$install_tool" --manifest-url "http://127.0.0.1:$mport/version.json" --dir "$work/mem-inst" \
      >"$work/mem.out" || true
    kill "$mem_server" 2>/dev/null || true
    wait "$mem_server" 2>/dev/null || true
    peak=$(($(field peak_rss_kib "$work/mem.out") / 1024))
    echo "  a $m MiB tree: $(field result "$work/mem.out"), peak memory $peak MiB"
    peaks+=("$peak MiB at $m MiB")
    rm -rf "$work/mem-inst" "$work/cdn-mem$m"
  done
  echo "RATIO install peak memory by the tree's size: $(IFS=';'; echo "${peaks[*]}" | sed 's/;/, /g')" \
    "(target <= 72 MiB for 2048 and 4096 MiB, flat with the size), load average $(loadavg)"
fi

link_rates=${QUARN_BENCH_LINK_MBIT:-400 1000}
link_ms=${QUARN_BENCH_LINK_MS:-50}
rm -rf "$work/inst" "$work/tools" "$work/groups"
if ! unshare -rn true 2>/dev/null || ! command -v tc >/dev/null; then
  echo "-- capped link: no network namespace (unshare -rn) or no tc (iproute2) here: not measured"
  exit 0
fi
cat >"$work/capped.sh" <<'SH'
set -euo pipefail
work=$1 fake=$2 tool=$3 root=$4 port=$5 mbit=$6 ms=$7
shift 7  # what the server runs under
ip link set lo up
# A burst of 2 ms of the rate (at least two of loopback's largest packets) and a queue of 20 ms.
rate=$((mbit * 125000))
burst=$((rate / 500 > 131072 ? rate / 500 : 131072))
tc qdisc add dev lo root tbf rate "${mbit}mbit" burst "$burst" limit $((rate / 50 + burst))
"$@" "$fake" --root "$root" --port "$port" --latency-ms "$ms" --trace "$work/capped-trace.txt" \
  >"$work/capped-fake.log" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/capped-fake.log" && break; sleep 0.1; done
"$tool" --manifest-url "http://127.0.0.1:$port/version.json" --dir "$work/capped" >"$work/capped.out" || true
kill "$server"
wait "$server" || true
tc -s qdisc show dev lo >"$work/capped-queue.txt"
SH
for tree in large small; do
  objects=$(find "$work/cdn-$tree/depot" -path '*/c/*' -type f | wc -l)
  object_bytes=$(find "$work/cdn-$tree/depot" -path '*/c/*' -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  tree_runs=$([ "$tree" = small ] && echo "$runs" || echo 1)
  for link_mbit in $link_rates; do
    echo "-- capped link, the $tree tree: ${link_mbit} Mbit/s on loopback (tbf, in a network namespace" \
      "of its own), the fake CDN ${link_ms} ms before each answer, $tree_runs run(s), load average $(loadavg)"
    : >"$work/capped-shares.txt"
    for run in $(seq "$tree_runs"); do
      rm -rf "$work/capped"
      unshare -rn bash "$work/capped.sh" "$work" "$fake" "$install_tool" "$work/cdn-$tree" "${port[$tree]}" \
        "$link_mbit" "$link_ms" "${serve[@]}"
      capped_s=$(field transfer_seconds "$work/capped.out")
      capped_bytes=$(field bytes "$work/capped.out")
      peak_kib=$(field peak_rss_kib "$work/capped.out")
      # What 64 requests in flight at most allow: each waits its answer, then takes its share of
      # the link; the rate can be no more than the link's, nor than 64 objects per wait and send.
      read -r link_mib allowed_mib sound_mib got_share sound_share waited_ms <<<"$(/usr/bin/python3 \
        "$here/lib/link_ceiling.py" "$link_mbit" "$link_ms" "$objects" "$object_bytes" "$capped_bytes" \
        "$capped_s" "$work/capped-trace.txt")"
      got_mib=$(rate "$capped_bytes" "$capped_s")
      echo "  run $run: $(field result "$work/capped.out"), $capped_bytes bytes between the first and the" \
        "last byte ${capped_s} s, $got_mib MiB/s of the link's $link_mib MiB/s;" \
        "the queue dropped $(sed -n 's/.*dropped \([0-9]*\).*/\1/p' "$work/capped-queue.txt" | head -1) packets;" \
        "$got_share% of the ceiling ($allowed_mib MiB/s), $sound_share% of what the limit's growth" \
        "and the fake's mean wait of $waited_ms ms allow ($sound_mib MiB/s), load average $(loadavg)"
      echo "$got_share $sound_share" >>"$work/capped-shares.txt"
    done
    echo "  64 requests in flight allow at most $allowed_mib MiB/s for objects of" \
      "$((object_bytes / objects)) bytes on average ($(share "$allowed_mib" "$link_mib")% of the link)"
    if [ "$tree" = small ]; then
      read -r median_share worst_share median_sound worst_sound <<<"$(/usr/bin/python3 -c '
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
a, b = [r[0] for r in rows], [r[1] for r in rows]
print(f"{statistics.median(a):.1f} {min(a):.1f} {statistics.median(b):.1f} {min(b):.1f}")' "$work/capped-shares.txt")"
      echo "RATIO install of the small tree over a ${link_mbit} Mbit/s link with ${link_ms} ms before each answer:" \
        "$median_share% of the ceiling 64 requests in flight allow, the median of $tree_runs runs, the worst" \
        "$worst_share% (target >= 95% in every run); of what the limit's growth and the fake's waits allow" \
        "$median_sound%, the worst $worst_sound%, load average $(loadavg)"
    else
      echo "RATIO install of the $tree tree over a ${link_mbit} Mbit/s link with ${link_ms} ms before each answer:" \
        "$(share "$got_mib" "$link_mib")% of the link, $got_share% of what 64 requests" \
        "in flight allow (target >= 95% of the link, or of what the requests allow), peak memory" \
        "$((peak_kib / 1024)) MiB (target <= 72 MiB, as on loopback), load average $(loadavg)"
    fi
  done
done
