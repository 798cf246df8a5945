#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "depot_builder.hpp"
#include "fakes/fake_cdn.hpp"
#include "platform/sync/blocking_pool.hpp"
#include "quarn-core/assemble/file_assembly.hpp"
#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/install/update_file.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/update/loaded_depot.hpp"
#include "support/temp_dir.hpp"
#include "test_helpers.hpp"

// Published depots behind the fake CDN, and an install directory to run the engine on.
namespace quarn::test {

struct TreeFile {
  std::string content;
  bool executable = false;
};
using Tree = std::map<std::string, TreeFile>;

void write_tree(const std::filesystem::path& root, const Tree& tree);

Key test_kek();

// Short waits everywhere, so that retries take milliseconds.
CdnTiming fast_timing();

// One version of a depot as the store publishes it, in `cdn_root`.
struct Published {
  LoadedDepot depot;
  depot_builder::BuildResult build;
};
Published publish(const std::filesystem::path& cdn_root, const Tree& tree,
                  std::uint32_t chunk_size, const std::optional<Tree>& old_tree = std::nullopt,
                  std::string version = "2.0.0", std::string depot_id = "1001",
                  std::string base_url = "http://127.0.0.1:1");

// A file's state on disk, for comparing a folder before and after.
struct Seen {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  unsigned mode = 0;
  std::string digest;
  bool operator==(const Seen&) const = default;
};
std::map<std::string, Seen> snapshot(const std::filesystem::path& dir);

class Harness {
 public:
  Harness();
  orvane::testing::TempDir cdn_root;
  orvane::testing::TempDir install_root;
  std::unique_ptr<orvane::testing::FakeCdn> fake;
  std::shared_ptr<CdnClient> client;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  PauseFlag pause;
  std::string version = "2.0.0";  // what run() records

  std::filesystem::path dir() const { return install_root / "game"; }
  Installation installation(std::shared_ptr<ProgressSink> other = nullptr) const;
  std::expected<void, ContentError> run(const std::vector<LoadedDepot>& depots,
                                        RunTuning tuning = {},
                                        std::shared_ptr<ProgressSink> other = nullptr);
  // Object paths the fake was asked for, by kind ('c' chunks, 'd' deltas).
  std::vector<std::string> object_requests(char kind) const;
  // A fresh client, with the block headers and timing of the first.
  void new_client();
};

// A delta made by Debian's rdiff or bsdiff from `old_file` to `new_file`, compressed by the zstd
// or xz tool, sealed under the depot's patch key and stored where the CDN serves it.
struct ToolDelta {
  FilePatch patch;
  std::vector<std::uint8_t> delta;     // as the tool wrote it
  std::string tool_output;             // the new file as `rdiff patch` or `bspatch` made it
};
ToolDelta make_tool_delta(const std::filesystem::path& cdn_root, const std::string& depot_id,
                          const Key& patch_kek, const std::string& path,
                          const std::string& old_file, const std::string& new_file,
                          DeltaAlgorithm algorithm, Compression compression);

// The shared means of a run, for driving one job at a time.
class Rig {
 public:
  explicit Rig(Harness& h, std::uint64_t chunk_memory = kChunkMemoryBudget);
  orvane::platform::sync::BlockingPool pool{12};
  Staging staging;
  RunResources res;
  // Blocking forms of the asynchronous jobs; what a job that succeeded staged is then put in
  // place, as the run does at its end.
  JobResult assemble(AssemblyInput in);
  JobResult update(MovedFiles& moved, FileJobInput in);
  // Puts in place what the jobs staged so far.
  void put_in_place();

 private:
  Harness& h_;
};

// The assembly input of a published file.
AssemblyInput assembly_of(const LoadedDepot& depot, const ManifestFile& file,
                          std::vector<std::uint8_t> map = {});
const ManifestFile& file_named(const LoadedDepot& depot, std::string_view path);

}  // namespace quarn::test
