#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/run/run_resources.hpp"

namespace quarn {

// One file to be assembled from its chunks.
struct AssemblyInput {
  const ManifestFile* file = nullptr;  // borrowed from the run's manifests
  std::string depot_id;
  std::uint32_t chunk_size = 0;
  Key chunk_kek{};  // derive_chunk_kek of the depot's key
  // One byte per chunk: 1 promises that the present file holds that chunk intact at its place.
  // Empty: no promise at all.
  std::vector<std::uint8_t> chunk_map;
  // The file's place in the install directory and its part file's, when the caller has them
  // already; empty: made from the file's path.
  std::filesystem::path target, part;
};

// Assembles the file in its part file (its name plus ".ovpart", never truncated, so that an
// interrupted run's chunks are found again), 8 chunks at a time (more while fewer than eight
// files are being assembled), taken in chunk order:
// each chunk is looked for in the part file and in the present file before it is downloaded
// (three attempts), and the whole file is hashed in order as its chunks come, so that it is
// proven against the root hash before it replaces the target. `done` runs once, after every
// chunk of the file has stopped working.
void assemble_file(const RunResources& run, AssemblyInput input, JobDone done);

}  // namespace quarn
