#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "quarn-core/cdn/cdn_client.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/run/run_resources.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/loaded_depot.hpp"

namespace quarn {

// Chunk reads and writes of files a run keeps going at once: enough that the CPUs have work
// while some writers wait on the page cache or the disk, on a machine of any size.
inline constexpr unsigned kDiskJobs = 8;

// A player waits this long for a download server that sends nothing before the install gives up.
inline constexpr std::chrono::milliseconds kStallLimit = std::chrono::minutes(3);

// Part files flushed at once before the swap (jobs of the run's blocking pool). By then most
// files' bytes are on the disk and what each flush waits for is the disk's own cache flush,
// which the block layer gives once to every flush waiting for it: the more files wait together,
// the fewer cache flushes the disk makes (a virtual machine's host may take milliseconds for
// each). The jobs only wait; they take no CPU.
inline constexpr unsigned kFlushJobs = 32;

// The sizes of a run that the product leaves at their defaults and tests choose.
struct RunTuning {
  unsigned workers = 0;                          // CPU work at once; 0: default_worker_count()
  unsigned disk_jobs = 0;                        // 0: kDiskJobs
  std::size_t max_jobs = 512;                    // per-file jobs at once
  std::uint64_t chunk_memory = kChunkMemoryBudget;  // bytes of chunk data held at once
  bool share_chunks = true;  // a chunk several places need is fetched once (off: for comparing)
  // How long the downloads may go with no byte arriving (their attempts failing or waiting)
  // before the run gives up on the server (DownloadStalled), its files kept for the next run.
  std::chrono::milliseconds stall_limit{kStallLimit};
  // The most bytes the install state may take: a run whose state would take more is refused
  // before it changes anything.
  std::uint64_t max_state_bytes = kMaxInstallStateBytes;
};

// The CPUs this process may run on (its affinity mask and its cgroup's CPU quota), or 4 when
// they cannot be read. A run does that much CPU work at once: file checks, and the inflating
// and hashing of chunks (with the copy of a chunk just inflated into the page cache). Its I/O
// does not follow it: the CDN client's adaptive limit sets the fetches in flight, and kDiskJobs
// the chunk reads and writes.
unsigned default_worker_count();

// Brings the install directory to exactly the content of `depots` for the installation's
// platform: validates the manifests, checks every file, and stages what needs work beside it
// (patched or assembled into part files, each sent to the disk once finished; a stale file
// whose content the new version needs linked there, or moved at the swap; part files an earlier
// run finished taken as they are). Nothing the folder held is changed until every file is
// staged and every part file the run wrote flushed (fdatasync), with the folders naming them:
// then, in one short step, the stale files are moved or removed, the renames done and each folder
// they changed flushed, and the install state written last, its folder flushed after it. A flush
// the disk fails ends the run with Io naming the file, and that part file is removed. When the
// folder held an installed version, the state first records that the swap is under way
// (RunUnderWay), so that a run killed inside it leaves a state that says so. A stale file that
// stands where the new version puts a folder is set aside before the files are staged, in the
// aside folder the record names (engine_files::kAsideFolder), and goes at the swap; what a
// stopped run set aside there is a stale file of the next, which puts it back where the version
// it installs has that content. Files that keep failing are listed in Quarantined once all
// others are done; the version installed before then stays as it was (a first install puts the
// files it finished in place). A pause ends it with Paused only after every check and job has
// stopped, so nothing in the folder changes after it returned.
std::expected<void, ContentError> install_depots(const Installation& installation,
                                                 const std::vector<LoadedDepot>& depots,
                                                 CdnClient& client, std::string_view version,
                                                 std::string_view game_id,
                                                 std::string_view branch,
                                                 const RunTuning& tuning = {});

}  // namespace quarn
