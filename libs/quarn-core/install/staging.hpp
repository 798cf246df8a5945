#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "quarn-core/manifest/depot_manifest.hpp"

namespace quarn {

// A file of the new version made beside its target (its part file), checked against its root
// hash and on stable storage, waiting to be renamed over the target.
struct StagedFile {
  std::filesystem::path part;
  std::filesystem::path target;
  const ManifestFile* file = nullptr;  // borrowed from the run's manifests
};

// A stale file that holds the content of a file of the new version: renamed there rather than
// fetched again.
struct StagedMove {
  std::string from;  // relative to the install directory, as the stale-file search gave it
  const ManifestFile* file = nullptr;
};

// What the per-file jobs of a run have made ready, filled from any thread. The run reads it once
// every job has ended, and changes nothing of what the folder held before until then.
class Staging {
 public:
  void add(StagedFile f);
  void add(StagedMove m);
  std::vector<StagedFile> take_files();
  std::vector<StagedMove> take_moves();

 private:
  std::mutex mutex_;
  std::vector<StagedFile> files_;
  std::vector<StagedMove> moves_;
};

}  // namespace quarn
