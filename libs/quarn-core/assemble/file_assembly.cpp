#include "quarn-core/assemble/file_assembly.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/fs/file_io.hpp"
#include "platform/hash/blake3.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/assemble/write_handoff.hpp"
#include "quarn-core/cdn/object_paths.hpp"

namespace quarn {

namespace {

namespace psync = orvane::platform::sync;
namespace pfs = orvane::platform::fs;
using Clock = std::chrono::steady_clock;

// Chunks of one file in flight at once while many files are assembled, and at most when few
// are: as many as the CDN client ever fetches at once, shared among the files under way, so that
// the last files of a run still keep a fast, distant link full.
constexpr std::uint64_t kWindow = 8;
constexpr std::uint64_t kWidestWindow = 64;
constexpr unsigned kAttempts = 3;
constexpr bool kOnPool = true;

// What a chunk of `length` bytes holds of the run's chunk memory: the buffer its stored object
// takes at most, which holds its plaintext too.
std::uint64_t charge_of(std::uint64_t length) {
  return BufferPool::size_class(static_cast<std::size_t>(chunk_object_bound(length)));
}

ContentError os_error() {
  return ContentError::io(std::error_code(errno, std::generic_category()));
}

// A chunk taken from disk or the network, with the share of the run's chunk memory it holds.
struct Placed {
  BufferPool::Buffer bytes;
  ChunkSource source = ChunkSource::downloaded;
  psync::Permits memory;
  // Its chaining value in the file's tree, when it was hashed for it while inflated.
  std::optional<ChainingValue> in_file = std::nullopt;
  std::chrono::nanoseconds hash_time{0};
};
using Outcome = std::expected<Placed, ContentError>;

class Assembly : public std::enable_shared_from_this<Assembly> {
 public:
  Assembly(const RunResources& run, AssemblyInput in, JobDone done)
      : run_(run), in_(std::move(in)), done_(std::move(done)), sink_(run.sink) {
    n_ = in_.file->chunks.size();
    tree_ = n_ > 1 && chunks_are_subtrees(in_.chunk_size);
    if (tree_) cvs_.reserve(static_cast<std::size_t>(n_));
    target_ = in_.target.empty() ? run_.install_dir / in_.file->path : std::move(in_.target);
    part_path_ = in_.part.empty() ? part_path_of(target_) : std::move(in_.part);
  }

  void start() {
    auto self = shared_from_this();
    run_.pool->spawn([self] { self->prepare(); },
                     [self](const std::string& why) { self->fail_early(ContentError::io(why)); });
  }

 private:
  struct Task {
    std::uint64_t length = 0;
    unsigned attempts = 0;
    bool shared = false;  // this place fetches a chunk other places wait for
    std::optional<ContentError> last;
    psync::Permits memory;
    std::optional<ChainingValue> in_file;  // hashed for the file while inflated
    std::chrono::nanoseconds hash_time{0};
  };

  bool stopping() const {
    return run_.pause.is_set() || run_.stop.is_set() ||
           abandoned_flag_.load(std::memory_order_relaxed);
  }

  // A chunk that hashes right but is not the length its place in the file takes: the manifest's
  // size and its chunks disagree, and no download gives other bytes for that digest.
  ContentError wrong_length(std::uint64_t k, std::uint64_t got, std::uint64_t length) const {
    return ContentError::manifest_parse(
        fmt::format("{}: chunks do not make {} bytes: chunk {} holds {} bytes where the file "
                    "takes {}",
                    in_.file->path, in_.file->size, k, got, length));
  }

  std::uint64_t length_of(std::uint64_t k) const {
    const std::uint64_t start = k * in_.chunk_size;
    const std::uint64_t size = in_.file->size;
    return start >= size ? 0 : std::min<std::uint64_t>(in_.chunk_size, size - start);
  }

  void prepare() {
    sink_->file_started(in_.file->path, in_.file->size, n_);
    std::uint64_t length = 0;
    auto opened = open_part_file(part_path_, O_RDWR | O_CREAT, &length);
    if (!opened && opened.error() == std::errc::no_such_file_or_directory) {
      // The folder is made the first time one of its files finds it missing.
      std::error_code ec;
      std::filesystem::create_directories(target_.parent_path(), ec);
      if (ec) return fail_early(ContentError::io(ec));
      opened = open_part_file(part_path_, O_RDWR | O_CREAT, &length);
    }
    if (!opened) return fail_early(ContentError::io(opened.error()));
    part_ = std::move(*opened);
    // An earlier run's chunks are taken only as the disk holds them.
    look_in_part_ = length == in_.file->size && length != 0 && earlier_bytes_on_disk(part_.get());
    if (length != in_.file->size &&
        ::ftruncate(part_.get(), static_cast<off_t>(in_.file->size)) != 0) {
      return fail_early(os_error());
    }
    if (std::find(in_.chunk_map.begin(), in_.chunk_map.end(), 1) != in_.chunk_map.end()) {
      present_ = pfs::open_file(target_, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    }
    std::vector<std::uint64_t> starts;
    bool finished = false;
    run_.assembling->fetch_add(1, std::memory_order_relaxed);
    counted_ = true;
    {
      const std::lock_guard lock(mutex_);
      starts = take_starts();
      finished = n_ == 0;
      finalizing_ = finished;
    }
    for (auto k : starts) start_chunk(k);
    if (finished) finalize();
  }

  std::uint64_t window() const {
    const std::uint64_t files =
        std::max<std::uint64_t>(1, run_.assembling->load(std::memory_order_relaxed));
    return std::clamp<std::uint64_t>(kWidestWindow / files, kWindow, kWidestWindow);
  }

  // Called with the lock held.
  std::vector<std::uint64_t> take_starts() {
    std::vector<std::uint64_t> out;
    const std::uint64_t width = window();
    while (!abandoned_ && next_ < n_ && next_ - head_ < width) {
      out.push_back(next_++);
      ++outstanding_;
    }
    return out;
  }

  Task& task(std::uint64_t k) {
    const std::lock_guard lock(tasks_mutex_);
    return tasks_[k];
  }

  void start_chunk(std::uint64_t k) {
    Task& t = task(k);
    t.length = length_of(k);
    auto self = shared_from_this();
    // Taken in chunk order within the file: whatever a file holds then always includes the
    // chunk it waits for next, which needs nothing more to finish, so the run cannot jam. A
    // short chunk is charged its own short buffer, so that many small files are fetched at once.
    const std::uint64_t want = std::clamp<std::uint64_t>(
        charge_of(t.length), 1, std::max<std::uint64_t>(run_.chunk_memory_total, 1));
    run_.chunk_memory->acquire_async(
        want, [self, k](psync::Permits p) { self->on_memory(k, std::move(p)); });
  }

  void on_memory(std::uint64_t k, psync::Permits memory) {
    Task& t = task(k);
    t.memory = std::move(memory);
    if (stopping()) return deliver(k, std::unexpected(ContentError::paused()));
    const bool look = look_in_part_;
    const bool reuse = present_ && k < in_.chunk_map.size() && in_.chunk_map[k] == 1;
    if (!look && !reuse) return fetch_or_share(k);
    auto self = shared_from_this();
    on_pool(run_.disk, k, [self, k](psync::Permits d) { self->lookup(k, std::move(d)); });
  }

  // `work` on the blocking pool once one of `limit`'s permits is free, holding it; a job the pool
  // cannot run ends the chunk with its failure.
  void on_pool(const std::shared_ptr<psync::Semaphore>& limit, std::uint64_t k,
               std::function<void(psync::Permits)> work) {
    auto self = shared_from_this();
    limit->acquire_async(1, [self, k, work = std::move(work)](psync::Permits p) {
      auto held = std::make_shared<psync::Permits>(std::move(p));
      self->run_.pool->spawn([held, work] { work(std::move(*held)); },
                             [self, k](const std::string& why) {
                               self->deliver(k, std::unexpected(ContentError::io(why)));
                             });
    });
  }

  void lookup(std::uint64_t k, psync::Permits d) {
    Task& t = task(k);
    const bool reuse = present_ && k < in_.chunk_map.size() && in_.chunk_map[k] == 1;
    BufferPool& pool = run_.client->buffers();
    BufferPool::Buffer buffer = pool.take(static_cast<std::size_t>(t.length));
    auto found =
        find_local_chunk(part_.get(), present_ ? present_.get() : -1, k, in_.chunk_size, t.length,
                         in_.file->chunks[k].digest(), look_in_part_, reuse, buffer);
    if (!found) {
      d.release();
      pool.give(std::move(buffer));
      return fetch_or_share(k);
    }
    if (found->source == ChunkSource::reused)
      return write(k, std::move(found->bytes), ChunkSource::reused, std::move(d));
    d.release();
    if (deliver_in_order(k, Placed{std::move(found->bytes), found->source, std::move(t.memory)},
                         kOnPool))
      finalize_here();
  }

  // A chunk that other places of the run need too comes from their one fetch.
  void fetch_or_share(std::uint64_t k) {
    if (run_.shared_chunks == nullptr) return fetch(k);
    auto self = shared_from_this();
    auto claim =
        run_.shared_chunks->claim(in_.file->chunks[k].digest(), [self, k](SharedChunks::Bytes b) {
          if (b) return self->place_shared(k, std::move(b));
          self->fetch(k);
        });
    if (claim.bytes) return place_shared(k, std::move(claim.bytes));
    if (!claim.fetch) return;  // waiting
    task(k).shared = claim.shared;
    fetch(k);
  }

  // Plaintext fetched for another place: written at this one's offset too.
  void place_shared(std::uint64_t k, SharedChunks::Bytes plain) {
    if (stopping()) return deliver(k, std::unexpected(ContentError::paused()));
    if (const std::uint64_t length = task(k).length; plain->size() != length)
      return deliver(k, std::unexpected(wrong_length(k, plain->size(), length)));
    auto self = shared_from_this();
    on_pool(run_.disk, k, [self, k, plain](psync::Permits d) {
      BufferPool::Buffer bytes = self->run_.client->buffers().take(plain->size());
      bytes.resize(plain->size());
      std::memcpy(bytes.data(), plain->data(), plain->size());
      self->write(k, std::move(bytes), ChunkSource::downloaded, std::move(d));
    });
  }

  // The place that fetched for others tells them how it ended.
  void settle_shared(std::uint64_t k, const BufferPool::Buffer* plain) {
    Task& t = task(k);
    if (!t.shared) return;
    t.shared = false;
    const Digest& digest = in_.file->chunks[k].digest();
    if (plain != nullptr) {
      run_.shared_chunks->fetched(
          digest, std::make_shared<const std::vector<std::uint8_t>>(plain->begin(), plain->end()));
    } else {
      run_.shared_chunks->failed(digest);
    }
  }

  void fetch(std::uint64_t k) {
    Task& t = task(k);
    ++t.attempts;
    if (stopping()) {
      settle_shared(k, nullptr);
      return deliver(k, std::unexpected(ContentError::paused()));
    }
    auto self = shared_from_this();
    const Multihash& hash = in_.file->chunks[k];
    // This chunk's own bound is what its share of the run's chunk memory covers. A longer body,
    // up to what any chunk of the depot may take, comes under the client's one room beyond the
    // shares: a last chunk longer than the file's stated size leaves it is then told once
    // inflated, at its first answer, instead of being taken for a server that sends too much.
    const std::uint64_t bound = chunk_object_bound(t.length);
    run_.client->fetch_opened_async(
        format_chunk_path(in_.depot_id, hash), derive_object_key(in_.chunk_kek, hash.digest()),
        hash, bound, bound, chunk_object_bound(in_.chunk_size), [self] { return self->stopping(); },
        [self, k](SealedResult r, psync::Permits room) {
          self->on_fetched(k, std::move(r), std::move(room));
        });
  }

  void retry_or_give_up(std::uint64_t k, ContentError e) {
    Task& t = task(k);
    t.last = std::move(e);
    if (t.attempts < kAttempts) return fetch(k);
    settle_shared(k, nullptr);
    deliver(k, std::unexpected(std::move(*t.last)));
  }

  void on_fetched(std::uint64_t k, SealedResult r, psync::Permits room) {
    if (!r) {
      if (r.error().kind() == ContentError::Kind::paused) {
        settle_shared(k, nullptr);
        return deliver(k, std::unexpected(std::move(r.error())));
      }
      return retry_or_give_up(k, std::move(r.error()));
    }
    auto self = shared_from_this();
    auto body = std::make_shared<BufferPool::Buffer>(std::move(*r));
    auto held = std::make_shared<psync::Permits>(std::move(room));
    on_pool(run_.cpu, k, [self, k, body, held](psync::Permits c) {
      self->inflate(k, std::move(*body), std::move(c), std::move(*held));
    });
  }

  // On the blocking pool, holding one of the run's CPU permits. The object was opened by the
  // client as it arrived, from its receive buffer into `body`. A body longer than its share holds
  // the client's room until it is inflated and given back.
  void inflate(std::uint64_t k, BufferPool::Buffer body, psync::Permits cpu, psync::Permits room) {
    Task& t = task(k);
    BufferPool& pool = run_.client->buffers();
    BufferPool::Buffer plain = pool.take(static_cast<std::size_t>(t.length));
    // Inflated as far as any chunk of the depot may be, so that a chunk of another length than
    // its place takes is told apart from a damaged download. Hashed for the file here too, while
    // its bytes are in this core's cache, instead of when its turn in the file's order comes.
    std::optional<ChunkPlace> place;
    if (tree_) place = ChunkPlace{in_.chunk_size, k};
    const auto t0 = Clock::now();
    auto inflated =
        inflate_downloaded_chunk(body, in_.file->chunks[k].digest(), in_.chunk_size, plain, place);
    pool.give(std::move(body));
    if (!inflated) {
      cpu.release();
      pool.give(std::move(plain));
      room.release();
      return retry_or_give_up(k, std::move(inflated.error()));
    }
    if (plain.size() != t.length) {
      // The publisher's bytes for that digest: fetching them again gives the same.
      cpu.release();
      const std::uint64_t got = plain.size();
      pool.give(std::move(plain));
      room.release();
      settle_shared(k, nullptr);
      return deliver(k, std::unexpected(wrong_length(k, got, t.length)));
    }
    room.release();
    t.in_file = *inflated;
    t.hash_time = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0);
    settle_shared(k, &plain);
    // Handed to the file's writer here when a disk permit is free, still holding the CPU one: a
    // thread that becomes the writer copies into the page cache and hashes the file in order,
    // CPU work too, and a thread more at them than there are CPUs only takes turns with the
    // others (on two CPUs an install took about 3 % longer). One that waits for a disk permit
    // lets the CPU one go, so the CPUs go on meanwhile.
    if (psync::Permits disk = run_.disk->try_acquire(1))
      return write(k, std::move(plain), ChunkSource::downloaded, std::move(disk), std::move(cpu));
    cpu.release();
    auto self = shared_from_this();
    auto bytes = std::make_shared<BufferPool::Buffer>(std::move(plain));
    on_pool(run_.disk, k, [self, k, bytes](psync::Permits d) {
      self->write(k, std::move(*bytes), ChunkSource::downloaded, std::move(d));
    });
  }

  // On the blocking pool, holding one of the run's disk permits, and the CPU permit of the
  // chunk's inflating when it came straight from there. The chunk goes to the file's writer: this
  // thread, when no other is writing the file, which then writes and delivers every chunk handed
  // over until none is left, in chunk order, and lets its permits go after the last. A thread
  // that finds another writing lets them go at once.
  void write(std::uint64_t k, BufferPool::Buffer bytes, ChunkSource source, psync::Permits disk,
             psync::Permits cpu = {}) {
    if (!writes_.hand_over({k, std::move(bytes), source})) return;
    bool last = false;
    for (auto chunks = writes_.next(); !chunks.empty(); chunks = writes_.next()) {
      for (auto& c : chunks) {
        if (auto w = write_chunk_at(part_.get(), c.index, in_.chunk_size, c.bytes); !w) {
          run_.client->buffers().give(std::move(c.bytes));
          last = deliver_in_order(c.index, std::unexpected(std::move(w.error())), kOnPool) || last;
          continue;
        }
        if (run_.written != nullptr)
          run_.written->wrote(in_.file->path, part_.get(), c.bytes.size(), in_.file->size);
        last = deliver_in_order(
                   c.index, Placed{std::move(c.bytes), c.source, std::move(task(c.index).memory)},
                   kOnPool) ||
               last;
      }
    }
    disk.release();
    cpu.release();
    if (last) finalize_here();
  }

  void deliver(std::uint64_t k, Outcome outcome) { deliver_in_order(k, std::move(outcome), false); }

  // `on_pool`: the caller is a job of the run's blocking pool, which then runs the file's last
  // step itself, once it has let its permits go, when this answers true; other callers have it
  // run as a job of its own.
  bool deliver_in_order(std::uint64_t k, Outcome outcome, bool on_pool) {
    {
      const std::lock_guard lock(tasks_mutex_);
      if (auto it = tasks_.find(k); it != tasks_.end()) {
        if (outcome && it->second.in_file) {
          outcome->in_file = it->second.in_file;
          outcome->hash_time = it->second.hash_time;
        }
        tasks_.erase(it);
      }
    }
    if (run_.shared_chunks != nullptr) run_.shared_chunks->release(in_.file->chunks[k].digest());
    std::vector<Outcome> dropped;
    std::vector<std::uint64_t> starts;
    bool finished = false, ended = false;
    {
      std::unique_lock lock(mutex_);
      --outstanding_;
      if (abandoned_) {
        dropped.push_back(std::move(outcome));
      } else {
        ready_.emplace(k, std::move(outcome));
      }
      if (!draining_ && !abandoned_) {
        draining_ = true;
        while (!abandoned_) {
          auto it = ready_.find(head_);
          if (it == ready_.end()) break;
          Outcome item = std::move(it->second);
          ready_.erase(it);
          if (!item) {
            abandon(std::move(item.error()), dropped);
            break;
          }
          const std::uint64_t at = head_;
          lock.unlock();
          // Taken for the file's hash in chunk order, on whichever thread brought the next chunk;
          // one at a time.
          const auto t0 = Clock::now();
          hash_for_file(at, *item);
          const auto took = item->hash_time + (Clock::now() - t0);
          sink_->chunk(in_.file->path, item->bytes.size(), item->source,
                       std::chrono::duration_cast<std::chrono::nanoseconds>(took));
          run_.client->buffers().give(std::move(item->bytes));
          item = Outcome{};  // their memory goes now
          lock.lock();
          ++head_;
        }
        starts = take_starts();
        draining_ = false;
        if (!abandoned_ && head_ == n_ && outstanding_ == 0 && !finalizing_) {
          finalizing_ = true;
          finished = true;
        }
      }
      if (abandoned_ && outstanding_ == 0 && !ended_) {
        ended_ = true;
        ended = true;
      }
    }
    dropped.clear();
    for (auto s : starts) start_chunk(s);
    if (finished && !on_pool) {
      auto self = shared_from_this();
      run_.pool->spawn(
          [self] { self->finalize(); },
          [self](const std::string& why) { self->end(std::unexpected(ContentError::io(why))); });
    }
    if (ended) end(std::unexpected(std::move(*failure_)));
    return finished && on_pool;
  }

  // The next chunk in order, into the file's hash. A file of one chunk hashes to that chunk's
  // digest, which a chunk this run downloaded, found in the part file or took from another place
  // has already shown; one copied from the present file is hashed, so that the file proves what
  // that file holds now. Where chunks are subtrees of the file's tree, their chaining values are
  // joined at the end, each hashed while it was inflated when it was.
  void hash_for_file(std::uint64_t k, const Placed& item) {
    if (n_ == 1) {
      file_digest_ = item.source == ChunkSource::reused
                         ? orvane::platform::hash::Blake3::hash(item.bytes)
                         : in_.file->chunks[0].digest();
    } else if (tree_) {
      cvs_.push_back(item.in_file ? *item.in_file
                                  : blake3_chunk_cv_in_file(item.bytes, in_.chunk_size, k));
    } else {
      hasher_.update(item.bytes);
    }
    hashed_ += item.bytes.size();
  }

  // Called with the lock held.
  void abandon(ContentError why, std::vector<Outcome>& dropped) {
    abandoned_ = true;
    abandoned_flag_.store(true, std::memory_order_relaxed);
    failure_ = std::move(why);
    for (auto& [k, o] : ready_) dropped.push_back(std::move(o));
    ready_.clear();
  }

  // finalize() on this thread, its failure the file's as a job of its own would have it.
  void finalize_here() {
    try {
      finalize();
    } catch (const std::exception& e) {
      end(std::unexpected(ContentError::io(*e.what() != '\0' ? std::string(e.what()) : "panic")));
    } catch (...) {
      end(std::unexpected(ContentError::io("panic")));
    }
  }

  void finalize() {
    present_.reset();
    // The file is staged only at its stated length and with its root hash.
    struct stat st {};
    if (part_ && ::fstat(part_.get(), &st) != 0) return end(std::unexpected(os_error()));
    const Multihash got(n_ == 1                      ? file_digest_
                        : tree_ && cvs_.size() == n_ ? blake3_file_of_chunks(cvs_)
                                                     : hasher_.finalize());
    if (got != in_.file->root_hash || static_cast<std::uint64_t>(st.st_size) != in_.file->size ||
        hashed_ != in_.file->size) {
      part_.reset();
      ::unlink(part_path_.c_str());
      return end(std::unexpected(ContentError::root_hash_mismatch()));
    }
    if (auto staged = stage(); !staged) return end(std::unexpected(std::move(staged.error())));
    sink_->file_completed(in_.file->path);
    end(JobResult{});
  }

  // The finished part file waits beside its target for the run to flush it and put it in
  // place; its bytes start for the disk now.
  std::expected<void, ContentError> stage() {
    if (part_ && run_.written != nullptr) run_.written->finished(in_.file->path, part_.get());
    if (part_ && part_.close() != 0) return std::unexpected(os_error());
    run_.staging->add(StagedFile{in_.file});
    return {};
  }

  // Before any chunk started.
  void fail_early(ContentError e) { end(std::unexpected(std::move(e))); }

  void end(JobResult result) {
    present_.reset();
    part_.reset();
    if (counted_) {
      counted_ = false;
      run_.assembling->fetch_sub(1, std::memory_order_relaxed);
    }
    JobDone done = std::move(done_);
    if (done) done(std::move(result));
  }

  const RunResources& run_;
  AssemblyInput in_;
  JobDone done_;
  std::shared_ptr<ProgressSink> sink_;
  std::uint64_t n_ = 0;
  bool counted_ = false;  // among the run's files under way
  std::filesystem::path target_, part_path_;
  pfs::UniqueFd part_, present_;
  bool look_in_part_ = false;
  // The file's hash: its one chunk's digest, its chunks' chaining values in its tree, or, where
  // chunks are not subtrees of the tree, the bytes themselves.
  bool tree_ = false;
  Digest file_digest_{};
  std::vector<ChainingValue> cvs_;
  orvane::platform::hash::Blake3 hasher_;
  std::uint64_t hashed_ = 0;  // the bytes the hash has taken, in chunk order

  std::mutex mutex_;  // the order of results
  std::map<std::uint64_t, Outcome> ready_;
  std::uint64_t head_ = 0, next_ = 0, outstanding_ = 0;
  bool draining_ = false, abandoned_ = false, finalizing_ = false, ended_ = false;
  std::optional<ContentError> failure_;
  std::atomic<bool> abandoned_flag_{false};

  std::mutex tasks_mutex_;
  std::unordered_map<std::uint64_t, Task> tasks_;

  WriteHandoff writes_;
};

}  // namespace

void assemble_file(const RunResources& run, AssemblyInput input, JobDone done) {
  std::make_shared<Assembly>(run, std::move(input), std::move(done))->start();
}

}  // namespace quarn
