#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "platform/sync/semaphore.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"
#include "quarn-core/run/run_resources.hpp"
#include "quarn-core/verify/file_check.hpp"

namespace quarn {

// Stale files of the run by content, so that a file whose content sits at an old path is moved
// instead of fetched; and the old paths the jobs took for a move.
struct MovedFiles {
  std::map<Digest, std::string> table;  // root hash -> relative path; read-only during the run
  std::mutex mutex;
  std::set<std::string> moved;
};

// One file of the new version with the verdict of its check.
struct FileJobInput {
  std::variant<FileCheck, std::string> check;  // or the check's failure text
  const ManifestFile* file = nullptr;          // borrowed from the run's manifests
  std::string depot_id;
  std::uint32_t chunk_size = 0;
  Key chunk_kek{};
  const FilePatch* patch = nullptr;  // a usable patch for the file, if any
  Key patch_kek{};
  orvane::platform::sync::Permits memory;  // the patch base's share of the memory budget
  orvane::platform::sync::Permits slot;    // the run's scheduling permit
};

// Makes one file of the new version ready the cheapest way: a move from a stale path that holds
// its content, a patch when the present file is the patch's base, else an assembly from chunks
// (also when the patch fails for any reason but a pause). What it makes ready goes to the run's
// staging; nothing the folder held before is changed here. `done` runs once every piece of its
// work has ended; the permits that came with the input are given back just before.
void update_file(const RunResources& run, MovedFiles& moved, FileJobInput input, JobDone done);

}  // namespace quarn
