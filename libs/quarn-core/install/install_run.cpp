#include "quarn-core/install/install_run.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_flush.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/usable_cpus.hpp"
#include "platform/sync/blocking_pool.hpp"
#include "platform/sync/start_signal.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/dispatch/check_dispatch.hpp"
#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/hash/hash_existing_file.hpp"
#include "quarn-core/install/disk_space.hpp"
#include "quarn-core/install/file_queue_order.hpp"
#include "quarn-core/install/foreign_folders.hpp"
#include "quarn-core/install/in_the_way.hpp"
#include "quarn-core/install/part_files.hpp"
#include "quarn-core/install/recorded_files.hpp"
#include "quarn-core/install/resolve_install_path.hpp"
#include "quarn-core/install/stale_files.hpp"
#include "quarn-core/install/stall_watch.hpp"
#include "quarn-core/install/swap_in.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/install/update_file.hpp"
#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/run/engine_files.hpp"
#include "quarn-core/run/staging.hpp"
#include "quarn-core/run/written_files.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/text/unicode_lower.hpp"
#include "quarn-core/verify/check_result_channel.hpp"

namespace quarn {

namespace {

namespace fs = std::filesystem;
namespace psync = orvane::platform::sync;
namespace log = orvane::platform::log;
constexpr std::string_view kLog = "quarn::install";
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxMemoryPermits = 268435455;

// One file of the new version that applies to the platform.
struct Download {
  const ManifestFile* file = nullptr;
  const LoadedDepot* depot = nullptr;
  const FilePatch* patch = nullptr;
};

// What the main loop hears about: a checked file (with its scheduling permit), a job that ended,
// or the end of the checks.
struct Event {
  enum class Kind { message, job_done, closed, stalled } kind = Kind::closed;
  std::optional<CheckMessage> message;
  psync::Permits slot;
  std::size_t index = 0;
  JobResult result;
};

class Events {
 public:
  void push(Event e) {
    // Notified under the lock: the run may end as soon as it has the last event.
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(e));
    cv_.notify_one();
  }
  Event pop() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !queue_.empty(); });
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
};

// A dispatch loop on a thread of its own; an exception ends it abnormally with its text. The
// thread is named, so that a look at the process tells the dispatchers, which end once every
// check is handed out, from the run's pools.
class Task {
 public:
  explicit Task(std::function<void()> body)
      : thread_([this, body = std::move(body)] {
          ::pthread_setname_np(::pthread_self(), "quarn-dispatch");
          try {
            body();
          } catch (const std::exception& e) {
            failure_ = *e.what() != '\0' ? std::string(e.what()) : std::string("panic");
          } catch (...) {
            failure_ = "panic";
          }
        }) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  std::optional<std::string> failure_;
  std::thread thread_;
};

std::uint64_t chunk_count_for(std::uint64_t size, std::uint32_t chunk_size) {
  return size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
}

// A path whose last part names no file ("data/x.txt/", "data/x.txt/."): the engine would
// write it as a folder's name.
bool ends_as_folder(std::string_view path) {
  return path.ends_with('/') || path.ends_with("/.");
}

// Where a chunk digest first stood: the length its place there gives it.
struct ChunkPlace {
  std::uint64_t length = 0;
  const ManifestFile* file = nullptr;
  std::uint64_t index = 0;
};

struct DigestHash {
  std::size_t operator()(const Digest& d) const {
    std::size_t h = 0;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// The system takes a path of kMaxPathBytes with its terminating NUL: a file whose part file's
// path in this folder is longer could be neither staged nor put in place.
std::expected<void, ContentError> fits_path_limit(const fs::path& dir, std::string_view path) {
  const std::size_t length = part_path_of(dir / canonical_manifest_path(path)).native().size();
  if (length < kMaxPathBytes) return {};
  return std::unexpected(ContentError::io(
      std::make_error_code(std::errc::filename_too_long),
      fmt::format("{}: in {} its path would be {} bytes long, and the system takes {} at most. "
                  "Install the game in a folder with a shorter path.",
                  path, dir.string(), length, kMaxPathBytes - 1)));
}

std::expected<void, ContentError> validate(const Installation& installation,
                                           const std::vector<LoadedDepot>& depots) {
  // Claimed file paths (canonical, lower case) with the depot that claimed each and the path as
  // that file gives it; and every folder those paths pass through.
  std::unordered_map<std::string, std::pair<std::string, std::string>> claimed;
  std::unordered_set<std::string> folders;
  // One digest is one run of bytes: a chunk whose places give it two lengths can fill only one
  // of them, and the file of the other could never be assembled to its stated size.
  std::unordered_map<Digest, ChunkPlace, DigestHash> chunk_lengths;
  InstallPathResolver paths(installation);
  for (const auto& d : depots) {
    if (auto names = refuse_unusable_file_names(d.manifest); !names)
      return std::unexpected(std::move(names.error()));
    const std::uint32_t cs = d.manifest.chunk_size;
    for (const auto& f : d.manifest.files) {
      if (auto p = paths.resolve(f.path); !p) return std::unexpected(std::move(p.error()));
      if (auto fits = fits_path_limit(installation.install_dir(), f.path); !fits)
        return std::unexpected(std::move(fits.error()));
      if (ends_as_folder(f.path)) {
        return std::unexpected(
            ContentError::manifest_parse(fmt::format("{}: a file path may not end in /", f.path)));
      }
      if (cs == 0 || f.chunks.size() != chunk_count_for(f.size, cs)) {
        return std::unexpected(ContentError::manifest_parse(
            fmt::format("{}: {} chunks do not cover {} bytes", f.path, f.chunks.size(), f.size)));
      }
      for (std::uint64_t k = 0; k < f.chunks.size(); ++k) {
        const std::uint64_t length = std::min<std::uint64_t>(cs, f.size - k * cs);
        auto [seen, first] =
            chunk_lengths.try_emplace(f.chunks[k].digest(), ChunkPlace{length, &f, k});
        if (!first && seen->second.length != length) {
          return std::unexpected(ContentError::manifest_parse(fmt::format(
              "{}: chunks do not make {} bytes: chunk {} stands for {} bytes here and for {} as "
              "chunk {} of {}",
              f.path, f.size, k, length, seen->second.length, seen->second.index,
              seen->second.file->path)));
        }
      }
      const std::string key = unicode_lower(canonical_manifest_path(f.path));
      auto [it, fresh] = claimed.emplace(key, std::pair{d.depot_id, f.path});
      if (!fresh)
        return std::unexpected(
            ContentError::file_path_collision(f.path, it->second.first, d.depot_id));
      // One path cannot be a file and hold files: the run would fail on it after writing others.
      if (folders.contains(key)) {
        return std::unexpected(
            ContentError::manifest_parse(fmt::format("{} is both a file and a folder", f.path)));
      }
      for (std::size_t slash = key.find('/'); slash != std::string::npos;
           slash = key.find('/', slash + 1)) {
        const std::string folder = key.substr(0, slash);
        if (auto file = claimed.find(folder); file != claimed.end()) {
          return std::unexpected(ContentError::manifest_parse(
              fmt::format("{} is both a file and a folder", file->second.second)));
        }
        folders.insert(folder);
      }
    }
  }
  return {};
}

// Stale files hashed on the pool, `workers` at a time, in list order.
std::expected<std::vector<std::optional<Digest>>, ContentError> fingerprint(
    const fs::path& dir, const std::vector<std::string>& stale, psync::BlockingPool& pool,
    unsigned workers) {
  std::vector<std::optional<Digest>> out(stale.size());
  auto limit = psync::Semaphore::create(workers);
  std::mutex m;
  std::condition_variable cv;
  std::size_t left = stale.size();
  std::optional<std::string> failure;
  for (std::size_t i = 0; i < stale.size(); ++i) {
    auto permit = std::make_shared<psync::Permits>(limit->acquire(1));
    auto finished = [&] {
      const std::lock_guard lock(m);
      if (--left == 0) cv.notify_all();
    };
    pool.spawn(
        [&, i, permit, finished] {
          out[i] = hash_existing_file(dir / stale[i]);
          permit->release();
          finished();
        },
        [&, permit, finished](const std::string& why) {
          {
            const std::lock_guard lock(m);
            if (!failure) failure = why;
          }
          permit->release();
          finished();
        });
  }
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return left == 0; });
  if (failure) return std::unexpected(ContentError::io(fmt::format("hashing a stale file failed: {}", *failure)));
  return out;
}

std::uint32_t weight_of(const FilePatch& p, std::uint64_t size, std::uint64_t permits) {
  const std::uint64_t bytes = p.delta_size + 2 * size;
  std::uint64_t w = bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
  w = std::clamp<std::uint64_t>(w, 1, std::max<std::uint64_t>(permits, 1));
  return static_cast<std::uint32_t>(w);
}

// A failure of the disk itself rather than of one file: every other file would fail the same
// way, so the run ends with it instead of giving the files up one by one.
bool disk_wide(const ContentError& e) {
  if (e.kind() != ContentError::Kind::io) return false;
  const std::error_code& ec = e.io_error();
  return ec == std::errc::no_space_on_device || ec == std::errc::read_only_file_system ||
         (ec.category() == std::generic_category() && ec.value() == EDQUOT);
}

// The install folder's entries on stable storage, after a rename put the state in place, and the
// entry of the folder itself in its parent, which a first install made.
std::expected<void, ContentError> flush_install_folder(const fs::path& dir) {
  for (const fs::path& folder : {dir, dir.parent_path()}) {
    if (const std::error_code ec = orvane::platform::fs::flush_folder(folder)) {
      return std::unexpected(
          ContentError::io(ec, fmt::format("{}: flushing the folder to the disk failed: {}",
                                           folder.string(), orvane::platform::os_error_text(ec))));
    }
  }
  return {};
}

// The record, in the install state, that the run has begun to change the installed version: a
// run killed from here on leaves a state that says the folder is neither version. Written once,
// flushed, before the first change; a first install has no version to protect and writes none.
class SwapRecord {
 public:
  SwapRecord(const Installation& installation, const std::optional<InstallState>& previous,
             std::string_view version, std::string_view game_id, std::uint64_t max_bytes)
      : installation_(installation),
        previous_(previous),
        version_(version),
        game_id_(game_id),
        max_bytes_(max_bytes) {}

  // Whether before_first_change() has yet to write the record.
  bool will_write() const { return !written_ && previous_.has_value(); }
  // The record names the aside folder: the run sets files aside there, or finds some there.
  void keeps_aside() { aside_ = true; }

  std::expected<void, ContentError> before_first_change() {
    if (written_ || !previous_) return {};
    InstallState marked = *previous_;
    // A run that resumes an unfinished one still comes from what the folder held first.
    std::string from = previous_->unfinished ? previous_->unfinished->from : previous_->version;
    marked.unfinished = run_under_way(std::string(game_id_), std::move(from), std::string(version_),
                                      installation_.installs_older_version());
    if (aside_) marked.unfinished->aside = engine_files::kAsideFolder;
    if (auto w = write_install_state(installation_, marked, max_bytes_); !w) return w;
    if (auto f = flush_install_folder(installation_.install_dir()); !f) return f;
    written_ = true;
    return {};
  }

 private:
  const Installation& installation_;
  const std::optional<InstallState>& previous_;
  std::string_view version_;
  std::string_view game_id_;
  std::uint64_t max_bytes_;
  bool aside_ = false;
  bool written_ = false;
};

// Where a stale file at `relative` is set aside: at that path in the aside folder, its name with
// the aside suffix.
fs::path aside_path_of(std::string_view relative) {
  const fs::path rel(relative);
  fs::path at = fs::path(engine_files::kAsideFolder) / rel.parent_path();
  return at / engine_files::staged_name(rel.filename().native(), engine_files::kAsideSuffix);
}

// Makes the folders from `dir` down to `folder`, each a folder of its own: a link or a file met
// on the way is not gone through.
std::expected<void, ContentError> make_aside_folders(const fs::path& dir, const fs::path& folder) {
  fs::path at = dir;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      const std::error_code ec(err == EEXIST ? ENOTDIR : err, std::generic_category());
      return std::unexpected(ContentError::io(
          ec, fmt::format("{}: {}", at.string(), orvane::platform::os_error_text(ec))));
    }
  }
  return {};
}

// Clears the way for the new version's folders, before anything is staged: a stale file that
// stands where a folder goes is set aside in the aside folder, which the record names before the
// first goes there, and goes at the swap with the other stale files (a run stopped before it
// takes it as a stale file, and puts it back where the version it installs has it); part files
// and aside copies of stopped runs in the way are removed. Answers where it set files aside.
std::expected<std::vector<std::string>, ContentError> clear_the_way(
    const fs::path& dir, const std::vector<std::string>& blockers, SwapRecord& record) {
  std::vector<std::string> aside;
  if (blockers.empty()) return aside;
  if (!std::all_of(blockers.begin(), blockers.end(),
                   [](const std::string& b) { return is_engine_leftover(b); }))
    record.keeps_aside();
  if (auto r = record.before_first_change(); !r) return std::unexpected(std::move(r.error()));
  for (const auto& b : blockers) {
    if (is_engine_leftover(b)) {
      if (auto r = remove_file_with_retry(dir / b);
          !r && r.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(ContentError::io(r.error()));
      }
      continue;
    }
    const fs::path to = aside_path_of(b);
    if (auto made = make_aside_folders(dir, to.parent_path()); !made)
      return std::unexpected(std::move(made.error()));
    if (::rename((dir / b).c_str(), (dir / to).c_str()) != 0) {
      const std::error_code ec(errno, std::generic_category());
      if (ec == std::errc::no_such_file_or_directory) continue;
      return std::unexpected(ContentError::io(
          ec, fmt::format("{}: {}", (dir / b).string(), orvane::platform::os_error_text(ec))));
    }
    aside.push_back(to.string());
  }
  return aside;
}

// The files a stopped run set aside, as stale files of this run (their paths in the folder): each
// in the aside folder its record names, at the path of a file its state records. Nothing when the
// record names none, or the aside folder is not a folder of its own.
std::vector<std::string> set_aside_before(const fs::path& dir,
                                          const std::optional<InstallState>& previous,
                                          const ForeignFolders& foreign) {
  std::vector<std::string> out;
  if (!previous || !previous->unfinished ||
      previous->unfinished->aside != fs::path(engine_files::kAsideFolder))
    return out;
  const fs::path folder = dir / engine_files::kAsideFolder;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  std::unordered_set<std::string> recorded;
  for (auto& f : recorded_files(previous)) recorded.insert(aside_path_of(f).string());
  walk_install_tree(folder, foreign, [&](const TreeEntry& e) {
    if (!fs::is_regular_file(e.status)) return;
    std::string relative = e.path.lexically_relative(dir).string();
    if (recorded.contains(relative)) out.push_back(std::move(relative));
  });
  return out;
}

// A write the disk refused as full, told with what the run still needs and what is free.
ContentError told_as_full(ContentError e, const Installation& installation,
                          const std::vector<LoadedDepot>& depots, const ForeignFolders& foreign,
                          const std::set<fs::path>& movable) {
  if (e.kind() != ContentError::Kind::io || e.room() ||
      e.io_error() != std::errc::no_space_on_device) {
    return e;
  }
  return disk_filled(installation, depots, foreign, movable);
}

std::uint64_t unix_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// The install state a run of `depots` that completes writes.
InstallState state_of(const Installation& installation, const std::vector<LoadedDepot>& depots,
                      std::string_view version, std::string_view game_id, std::string_view branch,
                      std::uint64_t last_updated) {
  InstallState state;
  state.state_version = 1;
  state.version = version;
  state.game_id = game_id;
  state.branch = branch;
  state.platform = installation.platform();
  state.last_updated = last_updated;
  state.config.launch = installation.launch_config();
  for (const auto& d : depots)
    state.installed_depots.push_back(
        installed_depot_of(d.depot_id, d.manifest, installation.platform()));
  return state;
}

// The sizes of one run's work, from its tuning and the machine.
struct RunSizes {
  unsigned workers = 0;
  unsigned disk_jobs = 0;
  unsigned apply_permits = 0;
};

RunSizes sizes_of(const RunTuning& tuning) {
  RunSizes s;
  s.workers = tuning.workers != 0 ? tuning.workers : default_worker_count();
  s.disk_jobs = tuning.disk_jobs != 0 ? tuning.disk_jobs : kDiskJobs;
  s.apply_permits = std::max(s.workers / 4, 1u);
  return s;
}

// What a run knows before it changes anything: the version the folder holds, which stays whole
// until everything is staged, and the stale files, with what their content can stand for.
struct RunPlan {
  // Other installs inside this folder are not this run's to sweep.
  ForeignFolders foreign;
  std::optional<InstallState> previous;
  std::unique_ptr<psync::BlockingPool> pool;
  std::vector<std::string> stale;
  // Stale files where the new version needs a folder: removed before the files are staged.
  std::vector<std::string> blockers;
  MovedFiles moved;
  // The stale files whose content the new version needs: they count as room on the disk.
  std::set<fs::path> movable;
  // Some of the stale files wait where a stopped run set them aside.
  bool aside = false;
};

// Plans the run. Nothing changes on disk before every manifest is known to be sound, and the
// disk known to have room for what the run adds: a run that fills it would leave it full.
std::expected<void, ContentError> plan_run(const Installation& installation,
                                           const std::vector<LoadedDepot>& depots,
                                           std::string_view version, std::string_view game_id,
                                           std::string_view branch, const RunTuning& tuning,
                                           const RunSizes& sizes, RunPlan& plan) {
  const fs::path& dir = installation.install_dir();
  if (auto v = validate(installation, depots); !v) return std::unexpected(std::move(v.error()));
  // Nor before its state is known to fit what can be read back: with the latest time there is,
  // the text is as long as it can come out at the end.
  if (auto fits = install_state_text(state_of(installation, depots, version, game_id, branch,
                                              std::numeric_limits<std::uint64_t>::max()),
                                     tuning.max_state_bytes);
      !fits)
    return std::unexpected(std::move(fits.error()));
  plan.foreign = ForeignFolders(installation.foreign_folders());
  plan.previous = read_install_state(installation);

  std::vector<std::string> expected;
  std::set<Digest> wanted;
  for (const auto& d : depots) {
    for (const auto& f : d.manifest.files) {
      expected.push_back(f.path);
      wanted.insert(f.root_hash.digest());
    }
  }

  // Every permit holder of the checks, the CPU and disk work and the appliers can run at once;
  // the rest waits in the queue. The flushes before the swap, which come once all of them have
  // ended, run all their jobs at once too.
  plan.pool = std::make_unique<psync::BlockingPool>(std::max(
      2 * sizes.workers + sizes.disk_jobs + sizes.apply_permits + 2, kFlushJobs));

  // Only what an earlier run installed is stale: the rest is the player's and stays. The stale
  // files stay until everything is staged; their content is known first, so that those the new
  // version needs are moved instead of fetched.
  plan.stale = find_stale_files(dir, expected, recorded_files(plan.previous), plan.foreign);
  for (auto& a : set_aside_before(dir, plan.previous, plan.foreign)) {
    plan.aside = true;
    plan.stale.push_back(std::move(a));
  }
  auto in_the_way = stale_files_in_the_way(installation, depots, plan.stale, plan.foreign);
  if (!in_the_way) return std::unexpected(std::move(in_the_way.error()));
  plan.blockers = std::move(*in_the_way);
  if (!plan.blockers.empty()) {
    std::erase_if(plan.stale, [&](const std::string& s) {
      return std::find(plan.blockers.begin(), plan.blockers.end(), s) != plan.blockers.end();
    });
  }
  auto digests = fingerprint(dir, plan.stale, *plan.pool, sizes.workers);
  if (!digests) return std::unexpected(std::move(digests.error()));
  for (std::size_t i = 0; i < plan.stale.size(); ++i) {
    if (!(*digests)[i]) continue;
    plan.moved.table[*(*digests)[i]] = plan.stale[i];
    if (wanted.contains(*(*digests)[i])) plan.movable.insert(dir / plan.stale[i]);
  }
  return check_disk_space(installation, depots, plan.foreign, plan.movable);
}

// The files of the new version that apply to the platform, each with the patch that can make it
// from the installed one when this build can apply it; announced as the download stage.
std::vector<Download> downloads_of(const Installation& installation,
                                   const std::vector<LoadedDepot>& depots) {
  std::map<std::pair<std::string, std::string>, const FilePatch*> patches;
  for (const auto& d : depots) {
    if (!d.patch) continue;
    for (const auto& p : d.patch->patches) {
      if (!p.algorithm.known() || !p.compression.known()) {
        log::debug(kLog, "patch not supported by this build, falling back to chunks",
                   {{"path", p.path}, {"algorithm", p.algorithm.text()},
                    {"compression", p.compression.text()}});
        continue;
      }
      patches[{d.depot_id, p.path}] = &p;
    }
  }

  std::vector<Download> downloads;
  std::uint64_t total_bytes = 0, total_chunks = 0;
  for (const auto& d : depots) {
    for (const auto& f : d.manifest.files) {
      if (!applies_to(f, installation.platform())) continue;
      const auto p = patches.find({d.depot_id, f.path});
      downloads.push_back(Download{&f, &d, p == patches.end() ? nullptr : p->second});
      total_bytes += f.size;
      total_chunks += f.chunks.size();
    }
  }
  installation.progress().stage(
      InstallStage::downloading(downloads.size(), total_bytes, total_chunks));
  return downloads;
}

// What the run's checks and jobs share. It lives as long as the run: the jobs' last steps may
// still reach it after the run has heard they ended, and the swap takes what they staged.
struct RunJobs {
  explicit RunJobs(const fs::path& dir) : written(dir) {}

  DispatchShared shared;
  std::shared_ptr<CheckReceiver> receiver;
  psync::StartSignal start;
  RunResources res;
  SharedChunks shared_chunks;
  Staging staging;
  WrittenFiles written;
  Events events;
  std::shared_ptr<psync::Semaphore> slots;
};

// The checks of the files, in the order they are handed out: patched files largest first, the
// others in the chunk queue's order. Files the player may change and already has are passed.
struct CheckQueues {
  std::vector<PatchCheckEntry> patch_jobs;
  std::vector<VerifyJob> chunk_jobs;
};

CheckQueues queue_checks(const Installation& installation, const std::vector<Download>& downloads,
                         const DispatchShared& shared, const CheckSender& results_tx,
                         std::uint64_t memory_permits) {
  const fs::path& dir = installation.install_dir();
  ProgressSink& sink = installation.progress();
  auto prototype = [&](std::size_t index) {
    const Download& d = downloads[index];
    VerifyJob job;
    job.input.relative_path = d.file->path;
    job.input.full_path = dir / d.file->path;
    job.input.chunks = d.file->chunks;
    job.input.size = d.file->size;
    job.input.root_hash = d.file->root_hash;
    job.input.chunk_size = d.depot->manifest.chunk_size;
    if (d.patch != nullptr) job.input.patch_base_hash = d.patch->from_hash;
    job.permissions = d.file->permissions;
    job.index = index;
    job.sink = installation.progress_sink();
    job.pause = shared.pause;
    job.stop = shared.stop;
    job.paused = shared.paused;
    job.results = results_tx;
    return job;
  };
  std::vector<std::pair<std::uint64_t, PatchCheckEntry>> patch_queue;
  std::vector<std::pair<std::uint64_t, VerifyJob>> chunk_queue;
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    const Download& d = downloads[i];
    if (d.file->user_modifiable) {
      struct stat st {};
      const fs::path target = dir / d.file->path;
      if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        sink.file_verified(d.file->path);
        sink.file_skipped(d.file->path, SkipReason::user_modified, d.file->size);
        continue;
      }
    }
    if (d.patch != nullptr) {
      PatchCheckEntry e;
      e.weight = weight_of(*d.patch, d.file->size, memory_permits);
      e.job = prototype(i);
      // What the permits hold beyond the delta and the new file is for the present content.
      const std::uint64_t covered = std::uint64_t{e.weight} * kMiB;
      const std::uint64_t needed = d.patch->delta_size + d.file->size;
      e.job.content_allowance = covered > needed ? covered - needed : 0;
      patch_queue.emplace_back(d.file->size, std::move(e));
    } else {
      chunk_queue.emplace_back(d.file->size, prototype(i));
    }
  }
  auto largest_first = [](const auto& a, const auto& b) { return a.first > b.first; };
  std::stable_sort(patch_queue.begin(), patch_queue.end(), largest_first);
  CheckQueues queues;
  for (auto& [size, e] : patch_queue) queues.patch_jobs.push_back(std::move(e));
  std::vector<QueuedFile> shape;
  for (const auto& [size, j] : chunk_queue) shape.push_back({size, j.input.chunk_size});
  for (auto i : chunk_queue_order(shape))
    queues.chunk_jobs.push_back(std::move(chunk_queue[i].second));
  return queues;
}

// The resources the per-file jobs draw on, sized for the run.
void prepare_resources(const Installation& installation, CdnClient& client, const RunTuning& tuning,
                       const RunSizes& sizes, RunPlan& plan, const std::vector<Download>& downloads,
                       RunJobs& jobs) {
  RunResources& res = jobs.res;
  res.install_dir = installation.install_dir();
  res.sink = installation.progress_sink();
  res.pause = installation.pause_flag();
  res.stop = jobs.shared.stop;
  res.client = &client;
  res.pool = plan.pool.get();
  res.cpu = psync::Semaphore::create(sizes.workers);
  res.disk = psync::Semaphore::create(sizes.disk_jobs);
  res.apply = psync::Semaphore::create(sizes.apply_permits);
  res.chunk_memory_total = std::max<std::uint64_t>(tuning.chunk_memory, 1);
  res.chunk_memory = psync::Semaphore::create(res.chunk_memory_total);
  // A chunk several files or depots share is fetched once for all of them.
  for (const auto& d : downloads) {
    for (const auto& c : d.file->chunks) jobs.shared_chunks.expect(c.digest());
  }
  jobs.shared_chunks.seal();
  if (tuning.share_chunks) res.shared_chunks = &jobs.shared_chunks;
  res.staging = &jobs.staging;
  res.written = &jobs.written;
}

// How the run's jobs ended: the files given up, or what stopped the run.
struct JobsOutcome {
  std::vector<QuarantinedFile> quarantined;
  std::optional<ContentError> run_failure;
  bool paused = false;
};

// Hands each checked file to its job and hears how the jobs end, until the checks are done and
// no job runs. A failure of the disk itself, a stalled server or a pause stops taking files; the
// loop still waits for every job under way.
JobsOutcome run_jobs(const Installation& installation, CdnClient& client, const RunTuning& tuning,
                     const std::vector<Download>& downloads, RunPlan& plan, RunJobs& jobs) {
  ProgressSink& sink = installation.progress();
  Events& events = jobs.events;
  DispatchShared& shared = jobs.shared;
  const std::shared_ptr<CheckReceiver>& receiver = jobs.receiver;
  // Checked files come in through a forwarder that first takes one of the job slots, so that at
  // most max_jobs run at once, however fast the checks complete.
  jobs.slots = psync::Semaphore::create(std::max<std::size_t>(tuning.max_jobs, 1));
  std::thread forwarder([&events, slots = jobs.slots, receiver] {
    while (true) {
      psync::Permits slot = slots->acquire(1);
      auto message = receiver->receive();
      if (!message) break;
      Event e;
      e.kind = Event::Kind::message;
      e.message = std::move(message);
      e.slot = std::move(slot);
      events.push(std::move(e));
    }
    Event closed;
    closed.kind = Event::Kind::closed;
    events.push(std::move(closed));
  });

  // A server that sends nothing for too long ends the run like a full disk.
  std::optional<StallWatch> stall_watch;
  stall_watch.emplace(client.health(), tuning.stall_limit, [&events](ContentError why) {
    Event stalled;
    stalled.kind = Event::Kind::stalled;
    stalled.result = std::unexpected(std::move(why));
    events.push(std::move(stalled));
  });

  JobsOutcome out;
  bool closed = false;
  std::size_t running = 0;
  while (!closed || running > 0) {
    Event e = events.pop();
    switch (e.kind) {
      case Event::Kind::closed:
        closed = true;
        break;
      case Event::Kind::stalled:
        if (out.paused) break;
        out.run_failure = std::move(e.result.error());
        out.paused = true;
        shared.stop.set();
        receiver->close();
        break;
      case Event::Kind::message: {
        if (out.paused) break;  // dropped with its permits
        const std::size_t index = e.message->index;
        const Download& d = downloads[index];
        FileJobInput in;
        in.check = std::move(e.message->result);
        in.file = d.file;
        in.depot_id = d.depot->depot_id;
        in.chunk_size = d.depot->manifest.chunk_size;
        in.chunk_kek = d.depot->chunk_key;
        in.patch = d.patch;
        in.patch_kek = d.depot->patch_key;
        in.memory = std::move(e.message->memory);
        in.slot = std::move(e.slot);
        ++running;
        update_file(jobs.res, plan.moved, std::move(in), [&events, index](JobResult r) {
          Event done;
          done.kind = Event::Kind::job_done;
          done.index = index;
          done.result = std::move(r);
          events.push(std::move(done));
        });
        break;
      }
      case Event::Kind::job_done: {
        --running;
        if (out.paused || e.result) break;
        if (disk_wide(e.result.error())) {
          // Like a pause: nothing more is taken, and the run waits for what still runs.
          out.run_failure = std::move(e.result.error());
          out.paused = true;
          shared.stop.set();
          receiver->close();
          break;
        }
        if (e.result.error().kind() == ContentError::Kind::paused) {
          // Stop taking messages; the jobs still running stop at their next step, and the run
          // waits for all of them before it goes on.
          out.paused = true;
          shared.stop.set();
          receiver->close();
          break;
        }
        const std::string& path = downloads[e.index].file->path;
        const std::string text = e.result.error().message();
        sink.file_quarantined(path, text);
        const std::error_code io = e.result.error().kind() == ContentError::Kind::io
                                       ? e.result.error().io_error()
                                       : std::error_code{};
        const bool damaged = e.result.error().kind() == ContentError::Kind::manifest_parse;
        out.quarantined.push_back(QuarantinedFile{path, text, io, damaged});
        break;
      }
    }
  }
  forwarder.join();
  stall_watch.reset();
  return out;
}

// Stages the new version beside the installed one: every file is checked, and what needs work
// is patched or assembled into its part file or a stale file's content taken for it. Gives the
// files that kept failing, or what ended the run, once every check and job has stopped.
std::expected<std::vector<QuarantinedFile>, ContentError> stage_files(
    const Installation& installation, const std::vector<LoadedDepot>& depots, CdnClient& client,
    const RunTuning& tuning, const RunSizes& sizes, RunPlan& plan, RunJobs& jobs) {
  const std::vector<Download> downloads = downloads_of(installation, depots);

  const std::uint64_t memory_permits =
      std::clamp<std::uint64_t>(installation.memory_budget() / kMiB, 1, kMaxMemoryPermits);
  DispatchShared& shared = jobs.shared;
  shared.workers = psync::Semaphore::create(sizes.workers);
  shared.memory = psync::Semaphore::create(memory_permits);
  shared.pause = installation.pause_flag();
  shared.pool = plan.pool.get();
  auto [results_tx, results_rx] = open_check_channel();
  jobs.receiver = std::make_shared<CheckReceiver>(std::move(results_rx));

  CheckQueues queues = queue_checks(installation, downloads, shared, results_tx, memory_permits);
  // From here on only the checks hold senders: the channel closes when the last check ends.
  { auto drop = std::move(results_tx); }

  auto first_holder = jobs.start.first_holder();
  auto patch_work = std::make_shared<std::vector<PatchCheckEntry>>(std::move(queues.patch_jobs));
  auto chunk_work = std::make_shared<std::vector<VerifyJob>>(std::move(queues.chunk_jobs));
  Task patch_task([&shared, patch_work, holder = std::move(first_holder)]() mutable {
    auto queue = std::move(*patch_work);
    patch_work.reset();
    dispatch_patch_checks(std::move(queue), shared, std::move(holder));
  });
  Task chunk_task([&shared, &start = jobs.start, chunk_work]() mutable {
    auto queue = std::move(*chunk_work);
    chunk_work.reset();
    dispatch_chunk_checks(std::move(queue), shared, start);
  });

  prepare_resources(installation, client, tuning, sizes, plan, downloads, jobs);
  JobsOutcome outcome = run_jobs(installation, client, tuning, downloads, plan, jobs);

  // Every check and every blocking job of the run has ended once all their permits are back.
  if (outcome.paused) shared.stop.set();
  patch_task.join();
  chunk_task.join();
  shared.workers->acquire(sizes.workers).release();
  jobs.res.cpu->acquire(sizes.workers).release();
  jobs.res.disk->acquire(sizes.disk_jobs).release();
  jobs.res.apply->acquire(sizes.apply_permits).release();

  if (outcome.run_failure) {
    // A full disk is told with what the run still needs, now that nothing writes any more.
    if (outcome.run_failure->kind() == ContentError::Kind::io &&
        outcome.run_failure->io_error() == std::errc::no_space_on_device)
      return std::unexpected(disk_filled(installation, depots, plan.foreign, plan.movable));
    return std::unexpected(std::move(*outcome.run_failure));
  }
  if (outcome.paused) return std::unexpected(ContentError::paused());
  if (patch_task.failure() || chunk_task.failure()) {
    const std::string& why = patch_task.failure() ? *patch_task.failure() : *chunk_task.failure();
    return std::unexpected(ContentError::io(fmt::format("a check dispatch task failed: {}", why)));
  }
  if (shared.paused.is_set()) return std::unexpected(ContentError::paused());
  return std::move(outcome.quarantined);
}

// Every part file the run wrote on stable storage, before anything names it.
std::expected<void, ContentError> flush_staged(RunJobs& jobs, psync::BlockingPool& pool) {
  return jobs.written.flush(pool, kFlushJobs);
}

// The one short step at the end: what the jobs staged goes in place, the stale files go. The
// folders that hold the part files' names are on stable storage first.
std::expected<void, ContentError> swap_staged(const Installation& installation,
                                              const ForeignFolders& foreign, Staging& staging,
                                              std::vector<std::string> stale, SwapRecord& record) {
  SwapPlan plan;
  plan.stale = std::move(stale);
  plan.moves = staging.take_moves();
  plan.files = staging.take_files();
  if (!changes_anything(plan)) return {};
  // A file to move that went meanwhile would leave its target missing halfway through.
  for (const auto& m : plan.moves) {
    struct stat st {};
    if (::lstat((installation.install_dir() / m.from).c_str(), &st) != 0)
      return std::unexpected(ContentError::io(std::error_code(errno, std::generic_category())));
  }
  // The part files' names on the disk before the record says the swap is under way.
  if (!plan.files.empty() && record.will_write()) {
    if (auto named = flush_folders(folders_of(installation.install_dir(), plan)); !named)
      return named;
  }
  if (auto r = record.before_first_change(); !r) return r;
  return swap_in(installation, foreign, plan);
}

// Flushes what the run staged and swaps it in; a full disk is told with what the run needs.
std::expected<void, ContentError> put_in_place(const Installation& installation,
                                               const std::vector<LoadedDepot>& depots,
                                               RunPlan& plan, RunJobs& jobs, SwapRecord& record) {
  auto placed = flush_staged(jobs, *plan.pool);
  if (placed)
    placed = swap_staged(installation, plan.foreign, jobs.staging, std::move(plan.stale), record);
  if (!placed)
    return std::unexpected(
        told_as_full(std::move(placed.error()), installation, depots, plan.foreign, plan.movable));
  return {};
}

// Writes the install state of the version now in place, the run's last step, and flushes the
// folder that names it.
std::expected<void, ContentError> commit_run(const Installation& installation,
                                             const std::vector<LoadedDepot>& depots,
                                             std::string_view version, std::string_view game_id,
                                             std::string_view branch, const RunTuning& tuning,
                                             const RunPlan& plan) {
  const fs::path& dir = installation.install_dir();
  sweep_part_files(installation);
  // Nothing else made the folder when the depots list no file to install.
  if (std::error_code ec; !fs::create_directories(dir, ec) && ec)
    return std::unexpected(ContentError::io(ec));
  const InstallState state = state_of(installation, depots, version, game_id, branch, unix_now());
  if (auto saved = write_install_state(installation, state, tuning.max_state_bytes); !saved)
    return std::unexpected(
        told_as_full(std::move(saved.error()), installation, depots, plan.foreign, plan.movable));
  return flush_install_folder(dir);
}

}  // namespace

unsigned default_worker_count() {
  // The CPUs the process may run on (its affinity mask and cgroup quota), not the machine's.
  const unsigned n = orvane::platform::runtime::usable_cpus();
  return n == 0 ? 4 : n;
}

std::expected<void, ContentError> install_depots(const Installation& installation,
                                                 const std::vector<LoadedDepot>& depots,
                                                 CdnClient& client, std::string_view version,
                                                 std::string_view game_id, std::string_view branch,
                                                 const RunTuning& tuning) {
  const RunSizes sizes = sizes_of(tuning);
  RunPlan plan;
  if (auto planned = plan_run(installation, depots, version, game_id, branch, tuning, sizes, plan);
      !planned)
    return planned;
  SwapRecord record(installation, plan.previous, version, game_id, tuning.max_state_bytes);
  if (plan.aside) record.keeps_aside();
  auto cleared = clear_the_way(installation.install_dir(), plan.blockers, record);
  if (!cleared)
    return std::unexpected(
        told_as_full(std::move(cleared.error()), installation, depots, plan.foreign, plan.movable));
  // What was set aside goes at the swap, with the other stale files.
  for (auto& a : *cleared) plan.stale.push_back(std::move(a));
  // Announced here; the files go when the staged ones come in place.
  installation.progress().stage(InstallStage::cleaning(plan.stale.size()));

  RunJobs jobs(installation.install_dir());
  auto staged = stage_files(installation, depots, client, tuning, sizes, plan, jobs);
  if (!staged) return std::unexpected(std::move(staged.error()));

  // With files given up, the version installed before stays as it is; a first install has none,
  // and puts in place what it finished for the next run to find.
  installation.progress().stage(InstallStage::finalizing());
  if (!staged->empty()) {
    if (!plan.previous) {
      if (auto placed = put_in_place(installation, depots, plan, jobs, record); !placed)
        return placed;
    }
    return std::unexpected(ContentError::quarantined(std::move(*staged)));
  }
  if (auto placed = put_in_place(installation, depots, plan, jobs, record); !placed) return placed;
  return commit_run(installation, depots, version, game_id, branch, tuning, plan);
}

}  // namespace quarn
