#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "quarn-core/manifest/depot_manifest.hpp"

namespace quarn {

// A file of the new version made beside its target (its part file, part_path_of the target),
// checked against its root hash, waiting to be flushed and renamed over the target. Only the
// manifest's file is held: a run stages every file of a version, and the paths are made again
// when it puts them in place.
struct StagedFile {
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
