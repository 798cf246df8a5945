#include "quarn-core/install/update_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/fs/file_io.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/assemble/file_assembly.hpp"
#include "quarn-core/cdn/object_paths.hpp"
#include "quarn-core/delta/apply_delta_job.hpp"
#include "quarn-core/delta/delta_codec.hpp"
#include "quarn-core/hash/hash_existing_file.hpp"

namespace quarn {

namespace {

namespace psync = orvane::platform::sync;
namespace log = orvane::platform::log;
constexpr std::string_view kLog = "quarn::install";

class UpdateJob : public std::enable_shared_from_this<UpdateJob> {
 public:
  UpdateJob(const RunResources& run, MovedFiles& moved, FileJobInput in, JobDone done)
      : run_(run), moved_(moved), in_(std::move(in)), done_(std::move(done)) {
    target_ = run_.install_dir / in_.file->path;
    part_ = part_path_of(target_);
  }

  void start() {
    if (const auto* failure = std::get_if<std::string>(&in_.check)) {
      return end(std::unexpected(ContentError::io(fmt::format("check failed: {}", *failure))));
    }
    // A run that stopped before putting its files in place (paused, or given up on files) left
    // those it had made ready staged beside their targets. A link there is no file of the run's.
    struct stat st {};
    const bool staged = ::lstat(part_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        static_cast<std::uint64_t>(st.st_size) == in_.file->size;
    if (staged || (!moved_.table.empty() && moved_.table.contains(in_.file->root_hash.digest()))) {
      auto self = shared_from_this();
      return run_.pool->spawn(
          [self, staged] {
            if (staged && self->take_staged()) return;
            self->move_or_go_on();
          },
          [self](const std::string& why) { self->end(std::unexpected(ContentError::io(why))); });
    }
    by_verdict();
  }

 private:
  const FileCheck& verdict() const { return std::get<FileCheck>(in_.check); }

  // On the blocking pool. A part file an earlier run finished is taken as it is: work of this
  // update done before, not a file that was already correct.
  bool take_staged() {
    const std::filesystem::path& part = part_;
    {
      // Hashed as the disk holds it, not as the page cache says: one the disk failed to write
      // is no file of the run's, and goes.
      const orvane::platform::fs::UniqueFd fd = orvane::platform::fs::open_file(
          part, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
      if (!fd) return false;
      if (!earlier_bytes_on_disk(fd.get())) {
        ::unlink(part.c_str());
        return false;
      }
    }
    const auto digest = hash_existing_file(part);
    if (!digest || *digest != in_.file->root_hash.digest()) return false;
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_nlink > 1) {
      // Linked from a stale file by the earlier run's move: that file is claimed again, so that
      // no other file of the version is linked to the same bytes.
      const auto from = moved_.table.find(*digest);
      if (from == moved_.table.end()) return false;
      const std::lock_guard lock(moved_.mutex);
      if (!moved_.moved.insert(from->second).second) return false;
    }
    run_.staging->add(StagedFile{in_.file});
    run_.sink->file_skipped(in_.file->path, SkipReason::staged, in_.file->size);
    end(JobResult{});
    return true;
  }

  // On the blocking pool. The stale file is linked as the target's part file, so that the old
  // version keeps it until the swap; where the file system has no links, the rename waits for
  // the swap instead.
  void move_or_go_on() {
    if (moved_.table.empty() || !moved_.table.contains(in_.file->root_hash.digest()))
      return by_verdict();
    const std::string& from_rel = moved_.table.at(in_.file->root_hash.digest());
    const std::filesystem::path from = run_.install_dir / from_rel;
    struct stat st {};
    // One of another length than the file states is not what the manifest describes, whatever
    // its hash.
    if (::stat(from.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != in_.file->size)
      return by_verdict();
    {
      // Another file with the same content may have taken it already.
      const std::lock_guard lock(moved_.mutex);
      if (!moved_.moved.insert(from_rel).second) return by_verdict();
    }
    if (auto linked = link_as_part(from); linked) {
      run_.staging->add(StagedFile{in_.file});
    } else {
      run_.staging->add(StagedMove{from_rel, in_.file});
    }
    run_.sink->file_skipped(in_.file->path, SkipReason::moved, in_.file->size);
    end(JobResult{});
  }

  bool link_as_part(const std::filesystem::path& from) const {
    const std::filesystem::path& part = part_;
    std::error_code ec;
    std::filesystem::create_directories(target_.parent_path(), ec);
    if (ec) return false;
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) return false;
    return ::link(from.c_str(), part.c_str()) == 0;
  }

  void by_verdict() {
    const FileCheck& v = verdict();
    switch (v.kind) {
      case FileCheck::Kind::up_to_date:
        return end(JobResult{});
      case FileCheck::Kind::missing:
        return assemble({});
      case FileCheck::Kind::changed:
        if (in_.patch != nullptr) {
          log::info(kLog, "update: patch is for another version of this file, downloading chunks",
                    {{"path", in_.file->path}});
        }
        return assemble(v.chunk_map);
      case FileCheck::Kind::matches_patch_base:
        if (in_.patch == nullptr) return assemble({});
        return patch();
    }
  }

  void assemble(std::vector<std::uint8_t> map) {
    if (run_.stop.is_set()) return end(std::unexpected(ContentError::paused()));
    AssemblyInput a;
    a.file = in_.file;
    a.depot_id = in_.depot_id;
    a.chunk_size = in_.chunk_size;
    a.chunk_kek = in_.chunk_kek;
    a.chunk_map = std::move(map);
    // Its last use here: the assembly takes the paths.
    a.target = std::move(target_);
    a.part = std::move(part_);
    auto self = shared_from_this();
    assemble_file(run_, std::move(a), [self](JobResult r) { self->end(std::move(r)); });
  }

  void patch() {
    const FilePatch& p = *in_.patch;
    run_.sink->patch_started(in_.file->path, p.stored_size, in_.file->size);
    auto self = shared_from_this();
    const PauseFlag pause = run_.pause;
    const psync::SharedFlag stop = run_.stop;
    // Watched like a chunk download, so that a pause or a stop ends even a long Retry-After wait.
    run_.client->fetch_object_async(
        format_delta_path(in_.depot_id, p.delta_hash), stored_delta_bound(p),
        [pause, stop] { return pause.is_set() || stop.is_set(); },
        [self](FetchResult body) { self->on_delta_body(std::move(body)); });
  }

  void on_delta_body(FetchResult body) {
    if (!body) return patch_failed(std::move(body.error()));
    auto self = shared_from_this();
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::move(*body));
    run_.pool->spawn(
        [self, bytes] {
          const FilePatch& p = *self->in_.patch;
          auto delta = open_delta(std::move(*bytes),
                                  derive_object_key(self->in_.patch_kek, p.delta_hash.digest()),
                                  p.delta_hash, p.compression, p.delta_size);
          if (!delta) return self->patch_failed(std::move(delta.error()));
          self->delta_ = std::move(*delta);
          self->take_apply_permit();
        },
        [self](const std::string& why) { self->patch_failed(ContentError::io(why)); });
  }

  void take_apply_permit() {
    if (run_.stop.is_set()) return end(std::unexpected(ContentError::paused()));
    // A patch that makes another file than the manifest's is of no use for it.
    if (in_.patch->to_hash != in_.file->root_hash)
      return patch_failed(ContentError::delta_verify_failed());
    auto self = shared_from_this();
    run_.apply->acquire_async(1, [self](psync::Permits permit) {
      auto held = std::make_shared<psync::Permits>(std::move(permit));
      self->run_.pool->spawn([self, held] { self->apply(std::move(*held)); },
                             [self](const std::string& why) {
                               self->patch_failed(ContentError::io(why));
                             });
    });
  }

  void apply(psync::Permits permit) {
    const FilePatch& p = *in_.patch;
    ApplyDeltaJob job;
    job.base = verdict().content;
    job.delta = delta_;
    job.algorithm = p.algorithm;
    job.to_hash = p.to_hash;
    job.file_size = in_.file->size;
    job.target = target_;
    job.path = in_.file->path;
    job.stop = run_.stop;
    job.sink = run_.sink.get();
    job.permit = std::move(permit);
    auto applied = apply_delta_job(std::move(job));
    if (!applied) return patch_failed(std::move(applied.error()));
    if (run_.written != nullptr) run_.written->finished(in_.file->path);
    run_.staging->add(StagedFile{in_.file});
    const std::uint64_t bytes = p.stored_size != 0 ? p.stored_size : delta_.size();
    run_.sink->chunk_patched(in_.file->path, bytes, in_.file->size);
    run_.sink->file_completed(in_.file->path);
    log::info(
        kLog, "update: patched",
        {{"path", in_.file->path}, {"delta_bytes", p.stored_size}, {"file_bytes", in_.file->size}});
    end(JobResult{});
  }

  void patch_failed(ContentError e) {
    if (e.kind() == ContentError::Kind::paused) return end(std::unexpected(std::move(e)));
    log::warn(kLog, "update: patch failed, downloading the file's chunks instead",
              {{"path", in_.file->path}, {"error", e.message()}});
    // The base went into the attempt: nothing of the present file is reused.
    delta_ = {};
    std::get<FileCheck>(in_.check).content = {};
    assemble({});
  }

  void end(JobResult result) {
    in_.memory.release();
    in_.slot.release();
    delta_ = {};
    if (auto* v = std::get_if<FileCheck>(&in_.check)) *v = FileCheck{};
    JobDone done = std::move(done_);
    if (done) done(std::move(result));
  }

  const RunResources& run_;
  MovedFiles& moved_;
  FileJobInput in_;
  JobDone done_;
  std::filesystem::path target_, part_;  // the file's, and its part file's
  orvane::platform::memory::ByteBuffer delta_;
};

}  // namespace

void update_file(const RunResources& run, MovedFiles& moved, FileJobInput input, JobDone done) {
  std::make_shared<UpdateJob>(run, moved, std::move(input), std::move(done))->start();
}

}  // namespace quarn
