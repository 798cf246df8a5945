/*
 * Turns in-memory trees into published depots, serves them through a fake CDN and drives the
 * install engine against them. A tree is written to a scratch folder, built into the CDN folder,
 * and handed back as a loaded depot with its manifests and derived keys. The harness runs whole
 * installs, while the rig runs one job at a time and then puts its staged output in place. Depots
 * must be published into the harness's own CDN folder for its client to find them. Setup failures
 * throw, but results of the engine's installs and jobs go back to the test.
 */
#include "content_fixture.hpp"

#include <sys/stat.h>

#include <fstream>
#include <future>

#include "platform/hash/blake3.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/crypto/object_cipher.hpp"
#include "quarn-core/install/swap_in.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quarn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Folders come only from the files' parents, so an empty tree creates nothing, not even `root`.
// The explicit chmod makes the modes exactly 0755 or 0644 whatever the umask is.
void write_tree(const fs::path& root, const Tree& tree) {
  for (const auto& [rel, f] : tree) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    orvane::testing::write_file(p, f.content);
    ::chmod(p.c_str(), f.executable ? 0755 : 0644);
  }
}

// Gives the same bytes on each call (3, 10, 17, ...), so a test can derive matching keys without
// being handed the one that publish() used.
Key test_kek() {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return k;
}

CdnTiming fast_timing() {
  CdnTiming t;
  t.connect_timeout = 2000ms;
  t.read_timeout = 2000ms;
  t.initial_backoff = 10ms;
  t.max_backoff = 200ms;
  t.retry_after_second = 20ms;
  t.watch_interval = 20ms;
  return t;
}

Published publish(const fs::path& cdn_root, const Tree& tree, std::uint32_t chunk_size,
                  const std::optional<Tree>& old_tree, std::string version,
                  std::string depot_id, std::string base_url) {
  orvane::testing::TempDir scratch;
  write_tree(scratch / "new", tree);
  // Needed for an empty tree, for which write_tree leaves no folder behind. The old tree gets the
  // same treatment below.
  fs::create_directories(scratch / "new");
  depot_builder::BuildOptions o;
  o.tree = scratch / "new";
  if (old_tree) {
    write_tree(scratch / "old", *old_tree);
    fs::create_directories(scratch / "old");
    o.old_tree = scratch / "old";
  }
  o.out = cdn_root;
  o.depot_id = depot_id;
  o.version = std::move(version);
  o.kek = test_kek();
  o.chunk_size = chunk_size;
  o.zstd_level = 1;
  o.base_url = std::move(base_url);
  auto built = depot_builder::build_depot(o);
  if (!built) throw std::runtime_error(built.error());
  Published p;
  // The result is moved out here, so the lines below must read `p.build` and no longer `built`.
  p.build = std::move(*built);
  p.depot.depot_id = depot_id;
  p.depot.manifest = p.build.manifest;
  // The loaded depot gets two separately derived keys, one for chunks and one for patches, not the
  // key the depot was built with.
  p.depot.chunk_key = derive_chunk_kek(o.kek);
  p.depot.patch = p.build.patch;
  p.depot.patch_key = derive_patch_kek(o.kek);
  return p;
}

// A missing folder gives an empty map, the same as an empty folder. Subfolders are entries too, so
// adding or removing a file also shows in the mtime of its parent.
std::map<std::string, Seen> snapshot(const fs::path& dir) {
  std::map<std::string, Seen> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    // lstat describes a symlink itself, not its target. An entry that cannot be read here is left
    // out.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    Seen s;
    s.size = static_cast<std::uintmax_t>(st.st_size);
    // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
    // 2000000005.
    s.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.mode = st.st_mode;
    // Other kinds of entry keep an empty digest and are compared by size, time and mode alone.
    if (S_ISREG(st.st_mode)) {
      const std::string bytes = orvane::testing::read_file(it->path());
      s.digest = orvane::platform::hash::to_hex(orvane::platform::hash::Blake3::hash(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    }
    out[it->path().lexically_relative(dir).string()] = s;
  }
  return out;
}

// The fake takes the path of `cdn_root`, which is declared before it and so already exists. The
// client comes last because it needs the fake's URL.
Harness::Harness() : fake(std::make_unique<orvane::testing::FakeCdn>(cdn_root.path())) {
  new_client();
}

// A Rig keeps the raw pointer of the client it was built with, so make a new Rig after calling
// this.
void Harness::new_client() {
  auto c = CdnClient::create(fake->base_url(), 1 << 20, "orvane-launcher/test", fast_timing());
  if (!c) throw std::runtime_error(c.error().message());
  client = *c;
}

// A given `other` replaces the recording sink, which then hears nothing of that run.
Installation Harness::installation(std::shared_ptr<ProgressSink> other) const {
  return new_installation(dir(), Platform::linux)
      .with_pause_flag(pause)
      .with_progress_sink(other ? std::move(other) : sink);
}

// The recorded version is the harness's own field, not taken from the depots, so a test that
// publishes another version must set it too.
std::expected<void, ContentError> Harness::run(const std::vector<LoadedDepot>& depots,
                                               RunTuning tuning,
                                               std::shared_ptr<ProgressSink> other) {
  const Installation inst = installation(std::move(other));
  return install_depots(inst, depots, *client, version, "game", "main", tuning);
}

// Repeated requests are kept, so retries count. With 'c', "/depot/1/c/x" matches and
// "/depot/1/d/x" does not.
std::vector<std::string> Harness::object_requests(char kind) const {
  std::vector<std::string> out;
  for (const auto& r : fake->requests()) {
    const auto at = r.path.find(std::string("/") + kind + "/");
    if (r.path.starts_with("/depot/") && at != std::string::npos) out.push_back(r.path);
  }
  return out;
}

namespace {

// Throws with the tool's error text, so no later step works on the output of a failed tool.
void tool(const std::vector<std::string>& argv) {
  const auto r = orvane::testing::run_process(argv, {{"PATH", "/usr/bin:/bin"}});
  if (r.exit_code != 0) throw std::runtime_error(argv[0] + ": " + r.err);
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  const std::string s = orvane::testing::read_file(p);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace

ToolDelta make_tool_delta(const fs::path& cdn_root, const std::string& depot_id,
                          const Key& patch_kek, const std::string& path,
                          const std::string& old_file, const std::string& new_file,
                          DeltaAlgorithm algorithm, Compression compression) {
  orvane::testing::TempDir t;
  orvane::testing::write_file(t / "old", old_file);
  orvane::testing::write_file(t / "new", new_file);
  ToolDelta out;
  // Each branch also applies its delta to the old file, which gives `tool_output`. Any algorithm
  // other than bsdiff takes the rdiff path.
  if (algorithm.kind == DeltaAlgorithm::Kind::bsdiff) {
    tool({"/usr/bin/bsdiff", t / "old", t / "new", t / "delta"});
    tool({"/usr/bin/bspatch", t / "old", t / "out", t / "delta"});
  } else {
    tool({"/usr/bin/rdiff", "signature", t / "old", t / "sig"});
    tool({"/usr/bin/rdiff", "delta", t / "sig", t / "new", t / "delta"});
    tool({"/usr/bin/rdiff", "patch", t / "old", t / "delta", t / "out"});
  }
  out.delta = bytes_of(t / "delta");
  out.tool_output = orvane::testing::read_file(t / "out");
  if (compression.kind == Compression::Kind::xz) {
    // -k keeps the uncompressed delta, and xz itself names its output by adding ".xz".
    tool({"/usr/bin/xz", "-k", "-6", t / "delta"});
    orvane::testing::write_file(t / "stored", orvane::testing::read_file(t / "delta.xz"));
  } else {
    tool({"/usr/bin/zstd", "-q", "-3", t / "delta", "-o", t / "delta.zst"});
    orvane::testing::write_file(t / "stored", orvane::testing::read_file(t / "delta.zst"));
  }
  const auto stored = bytes_of(t / "stored");
  FilePatch& p = out.patch;
  p.path = path;
  p.from_hash = Multihash::of(old_file);
  p.to_hash = Multihash::of(new_file);
  // Hash and size are those of the delta before compression; only `stored_size` below counts the
  // compressed and sealed bytes.
  p.delta_hash = Multihash::of(out.delta);
  p.delta_size = out.delta.size();
  p.algorithm = algorithm;
  p.compression = compression;
  // The object key depends on the delta's hash, so that hash must be set first.
  auto sealed = encrypt_object(derive_object_key(patch_kek, p.delta_hash.digest()), p.delta_hash,
                               stored);
  if (!sealed) throw std::runtime_error(sealed.error().message());
  p.stored_size = sealed->size();
  // The leading slash is dropped because joining an absolute path would discard `cdn_root`.
  const fs::path where = cdn_root / format_delta_path(depot_id, p.delta_hash).substr(1);
  fs::create_directories(where.parent_path());
  orvane::testing::write_file(where, std::string(sealed->begin(), sealed->end()));
  return out;
}

// The resources point into this Rig and into the harness, so the harness must outlive it and the
// Rig must stay where it is.
Rig::Rig(Harness& h, std::uint64_t chunk_memory) : h_(h) {
  namespace psync = orvane::platform::sync;
  res.staging = &staging;
  res.install_dir = h.dir();
  res.sink = h.sink;
  res.pause = h.pause;
  res.client = h.client.get();
  res.pool = &pool;
  res.cpu = psync::Semaphore::create(8);
  res.disk = psync::Semaphore::create(8);
  res.apply = psync::Semaphore::create(2);
  res.chunk_memory_total = chunk_memory;
  // Must hold as many permits as `chunk_memory_total` says.
  res.chunk_memory = psync::Semaphore::create(chunk_memory);
}

JobResult Rig::assemble(AssemblyInput in) {
  // Held by shared_ptr because a promise cannot be copied, and the callback keeps it alive. The
  // job must call back exactly once: without a call get() waits forever, and a second set_value
  // throws.
  auto done = std::make_shared<std::promise<JobResult>>();
  auto future = done->get_future();
  assemble_file(res, std::move(in), [done](JobResult r) { done->set_value(std::move(r)); });
  JobResult r = future.get();
  // After a failed job nothing is swapped in, and the error goes to the test.
  if (r) put_in_place();
  return r;
}

JobResult Rig::update(MovedFiles& moved, FileJobInput in) {
  auto done = std::make_shared<std::promise<JobResult>>();
  auto future = done->get_future();
  update_file(res, moved, std::move(in), [done](JobResult r) { done->set_value(std::move(r)); });
  JobResult r = future.get();
  if (r) put_in_place();
  return r;
}

// A failed swap throws, so the result that assemble() and update() return speaks of the job alone.
void Rig::put_in_place() {
  SwapPlan plan;
  plan.moves = staging.take_moves();
  plan.files = staging.take_files();
  auto swapped = swap_in(h_.installation(), ForeignFolders(), plan);
  if (!swapped) throw std::runtime_error(swapped.error().message());
}

AssemblyInput assembly_of(const LoadedDepot& depot, const ManifestFile& file,
                          std::vector<std::uint8_t> map) {
  AssemblyInput a;
  // Only the address is kept, so the manifest entry must outlive the input.
  a.file = &file;
  a.depot_id = depot.depot_id;
  a.chunk_size = depot.manifest.chunk_size;
  a.chunk_kek = depot.chunk_key;
  a.chunk_map = std::move(map);
  return a;
}

// The reference points into `depot`, which must therefore outlive its use; do not pass a
// temporary.
const ManifestFile& file_named(const LoadedDepot& depot, std::string_view path) {
  for (const auto& f : depot.manifest.files) {
    if (f.path == path) return f;
  }
  throw std::runtime_error("no such file in the manifest");
}

}  // namespace quarn::test
