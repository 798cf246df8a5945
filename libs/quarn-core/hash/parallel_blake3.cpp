#include "quarn-core/hash/parallel_blake3.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hash/blake3.hpp"
#include "platform/runtime/usable_cpus.hpp"
#include "quarn-core/hash/read_buffer.hpp"

// The SIMD kernels of the BLAKE3 library we build from its C sources. Its public interface hashes
// on one thread only; these two entry points (the ones its own tree code uses) let us hash
// subtrees anywhere in the tree and join them, which is what hashing on several threads needs.
extern "C" {
void blake3_compress_in_place(uint32_t cv[8], const uint8_t block[64], uint8_t block_len,
                              uint64_t counter, uint8_t flags);
void blake3_hash_many(const uint8_t* const* inputs, size_t num_inputs, size_t blocks,
                      const uint32_t key[8], uint64_t counter, bool increment_counter,
                      uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t* out);
}

namespace quarn {

namespace {

constexpr std::size_t kChunkLen = 1024;
constexpr std::size_t kBlockLen = 64;
constexpr std::uint8_t kChunkStart = 1;
constexpr std::uint8_t kChunkEnd = 2;
constexpr std::uint8_t kParent = 4;
constexpr std::uint8_t kRoot = 8;
constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// What a hashing thread reads at once: a whole subtree of the tree, so that a larger chunk is
// hashed piece by piece for both trees it belongs to (its own digest's and the file's) while the
// piece is still in the core's cache; large enough for the wide kernels and few system calls.
constexpr std::size_t kReadPiece = std::size_t{128} << 10;
static_assert(kReadPiece <= ReadBuffer::kKeptBytes);

// Below this the threads cost more than they save.
constexpr std::size_t kParallelMin = std::size_t{1} << 20;

using Cv = std::array<std::uint8_t, 32>;

Cv words_to_bytes(const std::uint32_t w[8]) {
  Cv out{};
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(w[i]);
    out[4 * i + 1] = static_cast<std::uint8_t>(w[i] >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(w[i] >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(w[i] >> 24);
  }
  return out;
}

// One chunk of at most 1024 bytes, block by block.
Cv chunk_cv(const std::uint8_t* in, std::size_t len, std::uint64_t counter) {
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof cv);
  const std::size_t blocks = std::max<std::size_t>(1, (len + kBlockLen - 1) / kBlockLen);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::uint8_t block[kBlockLen] = {};
    const std::size_t n = std::min(kBlockLen, len - b * kBlockLen);
    std::memcpy(block, in + b * kBlockLen, n);
    std::uint8_t flags = 0;
    if (b == 0) flags |= kChunkStart;
    if (b + 1 == blocks) flags |= kChunkEnd;
    blake3_compress_in_place(cv, block, static_cast<std::uint8_t>(n), counter, flags);
  }
  return words_to_bytes(cv);
}

Cv parent_cv(const Cv& left, const Cv& right, std::uint8_t extra) {
  std::uint8_t block[kBlockLen];
  std::memcpy(block, left.data(), 32);
  std::memcpy(block + 32, right.data(), 32);
  std::uint32_t cv[8];
  std::memcpy(cv, kIv, sizeof cv);
  blake3_compress_in_place(cv, block, kBlockLen, 0, kParent | extra);
  return words_to_bytes(cv);
}

// A complete subtree: `len` is a power-of-two number of whole chunks. All chunks go through the
// wide kernel at once, then each level of parents.
Cv full_subtree_cv(const std::uint8_t* in, std::size_t len, std::uint64_t counter) {
  std::size_t n = len / kChunkLen;
  if (n == 1) return chunk_cv(in, len, counter);
  // The tables of a read piece's subtree fit on the stack; larger subtrees take them from the heap.
  constexpr std::size_t kOnStack = kReadPiece / kChunkLen;
  std::array<const std::uint8_t*, kOnStack> inputs_here;
  std::array<std::uint8_t, kOnStack * 32> a_here, b_here;
  std::vector<const std::uint8_t*> inputs_heap;
  std::vector<std::uint8_t> a_heap, b_heap;
  const std::uint8_t** inputs = inputs_here.data();
  std::uint8_t* a = a_here.data();
  std::uint8_t* b = b_here.data();
  if (n > kOnStack) {
    inputs_heap.resize(n);
    a_heap.resize(n * 32);
    b_heap.resize(n * 32 / 2);
    inputs = inputs_heap.data();
    a = a_heap.data();
    b = b_heap.data();
  }
  for (std::size_t i = 0; i < n; ++i) inputs[i] = in + i * kChunkLen;
  blake3_hash_many(inputs, n, kChunkLen / kBlockLen, kIv, counter, true, 0, kChunkStart, kChunkEnd,
                   a);
  while (n > 1) {
    n /= 2;
    for (std::size_t i = 0; i < n; ++i) inputs[i] = a + i * 64;
    blake3_hash_many(inputs, n, 1, kIv, 0, false, kParent, 0, 0, b);
    std::swap(a, b);
  }
  Cv out{};
  std::memcpy(out.data(), a, 32);
  return out;
}

// Any subtree that is not the root: the tree puts the largest power of two of whole chunks that
// leaves at least one byte to the right on the left.
Cv subtree_cv(const std::uint8_t* in, std::size_t len, std::uint64_t counter) {
  if (len <= kChunkLen) return chunk_cv(in, len, counter);
  if (len % kChunkLen == 0 && std::has_single_bit(len / kChunkLen))
    return full_subtree_cv(in, len, counter);
  const std::size_t left = std::bit_floor((len - 1) / kChunkLen) * kChunkLen;
  const Cv l = subtree_cv(in, left, counter);
  const Cv r = subtree_cv(in + left, len - left, counter + left / kChunkLen);
  return parent_cv(l, r, 0);
}

// Exactly `n` bytes at `offset`; false on an error or an early end.
bool read_at(int fd, std::uint8_t* out, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Pieces are complete subtrees of one size (the last may be shorter), so they join like chunks.
Cv join(std::span<const Cv> cvs, std::size_t lo, std::size_t hi, bool root) {
  if (hi - lo == 1) return cvs[lo];
  const std::size_t left = std::bit_floor(hi - lo - 1);
  return parent_cv(join(cvs, lo, lo + left, false), join(cvs, lo + left, hi, false),
                   root ? kRoot : 0);
}

// How a large input is cut: several pieces per thread even out the threads' speeds; pieces stay
// large enough for the wide kernels and small enough that the tables (and read buffers) stay small.
struct Plan {
  std::size_t piece = 0;
  std::size_t count = 0;
  std::size_t helpers = 0;  // threads besides the caller's
};

Plan plan_for(std::uint64_t size, unsigned threads, std::size_t largest = std::size_t{1} << 20) {
  const std::uint64_t target = size / (std::uint64_t{threads} * 4);
  Plan p;
  p.piece = static_cast<std::size_t>(std::clamp<std::uint64_t>(
      std::bit_floor(std::max<std::uint64_t>(target, 1)), 128u << 10, largest));
  p.count = static_cast<std::size_t>((size + p.piece - 1) / p.piece);
  p.helpers = std::min<std::size_t>(threads, p.count) - 1;
  return p;
}

// Threads kept for hashing, so that a file of a few MiB does not pay for creating threads. A
// call hands out shares of its work; a share that starts after the caller has finished all the
// work finds nothing left and returns at once, so a busy pool never holds a caller up.
class HashPool {
 public:
  // As many helpers as the CPUs the process may run on, less the caller's own: on a narrow
  // mask more threads would only take turns on the same CPUs.
  static HashPool& instance() {
    static HashPool pool(std::max(1u, orvane::platform::runtime::usable_cpus()) - 1);
    return pool;
  }

  // Runs `work` on the caller and on up to `helpers` pool threads; returns once every share that
  // started has ended.
  void run(std::size_t helpers, const std::function<void()>& work) {
    helpers = std::min(helpers, threads_.size());
    if (helpers == 0) {
      work();
      return;
    }
    auto job = std::make_shared<Job>();
    job->work = &work;
    {
      const std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(job);
    }
    // Only as many threads as there are shares: waking the others costs the caller.
    for (std::size_t i = 0; i < helpers; ++i) wake_.notify_one();
    work();
    std::unique_lock lock(job->mutex);
    job->closed = true;
    job->idle.wait(lock, [&] { return job->active == 0; });
  }

  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  ~HashPool() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    threads_.clear();
  }

 private:
  struct Job {
    const std::function<void()>* work = nullptr;
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
    bool closed = false;
  };

  explicit HashPool(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] { serve(); });
      ::pthread_setname_np(threads_.back().native_handle(), "quarn-hash");
    }
  }

  void serve() {
    while (true) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      {
        const std::lock_guard lock(job->mutex);
        if (job->closed) continue;
        ++job->active;
      }
      (*job->work)();
      {
        const std::lock_guard lock(job->mutex);
        --job->active;
      }
      job->idle.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stop_ = false;
  std::vector<std::jthread> threads_;
};

void run_on(std::size_t helpers, const std::function<void()>& work) {
  HashPool::instance().run(helpers, work);
}

unsigned thread_count(unsigned threads) {
  return threads != 0 ? threads : std::max(1u, orvane::platform::runtime::usable_cpus());
}

// Files being hashed at this moment, each by a thread of its own. Helpers go to a file only while
// fewer files than CPUs are under way, and leave it once as many are: where every CPU has a file
// of its own, each file is read and hashed through on its one thread, with no pieces handed
// between threads and no thread more than the CPUs to take turns on them.
std::atomic<unsigned> files_under_way{0};

class FileUnderWay {
 public:
  FileUnderWay() : at_(files_under_way.fetch_add(1, std::memory_order_relaxed) + 1) {}
  ~FileUnderWay() { files_under_way.fetch_sub(1, std::memory_order_relaxed); }
  FileUnderWay(const FileUnderWay&) = delete;
  FileUnderWay& operator=(const FileUnderWay&) = delete;
  // The helpers that `threads` CPUs leave for this file.
  std::size_t spare(unsigned threads) const { return at_ >= threads ? 0 : threads - at_; }

 private:
  unsigned at_;
};

bool every_cpu_has_a_file(unsigned threads) {
  return files_under_way.load(std::memory_order_relaxed) >= threads;
}

}  // namespace

Digest blake3_parallel(std::span<const std::uint8_t> data, unsigned threads) {
  threads = thread_count(threads);
  if (data.size() < kParallelMin || threads == 1) return orvane::platform::hash::Blake3::hash(data);
  const Plan p = plan_for(data.size(), threads);
  std::vector<Cv> cvs(p.count);
  std::atomic<std::size_t> next{0};
  run_on(p.helpers, [&] {
    for (std::size_t i = next++; i < p.count; i = next++) {
      const std::size_t off = i * p.piece;
      cvs[i] = subtree_cv(data.data() + off, std::min(p.piece, data.size() - off), off / kChunkLen);
    }
  });
  return join(cvs, 0, p.count, true);
}

std::optional<Digest> blake3_parallel_file(int fd, std::uint64_t size, unsigned threads) {
  threads = thread_count(threads);
  const FileUnderWay under_way;
  if (size < kParallelMin || threads == 1 || under_way.spare(threads) == 0) {
    orvane::platform::hash::Blake3 h;
    ReadBuffer buf(kReadPiece);
    for (std::uint64_t off = 0; off < size;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, size - off));
      if (!read_at(fd, buf.data(), want, off)) return std::nullopt;
      h.update(std::span(buf.data(), want));
      off += want;
    }
    return h.finalize();
  }
  const Plan p = plan_for(size, threads, kReadPiece);
  std::vector<Cv> cvs(p.count);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  const std::thread::id caller = std::this_thread::get_id();
  run_on(std::min(p.helpers, under_way.spare(threads)), [&] {
    ReadBuffer buf(p.piece);
    const bool helper = std::this_thread::get_id() != caller;
    while (!failed && !(helper && every_cpu_has_a_file(threads))) {
      const std::size_t i = next++;
      if (i >= p.count) return;
      const std::uint64_t off = std::uint64_t{i} * p.piece;
      const std::size_t len =
          static_cast<std::size_t>(std::min<std::uint64_t>(p.piece, size - off));
      if (!read_at(fd, buf.data(), len, off)) {
        failed = true;
        return;
      }
      cvs[i] = subtree_cv(buf.data(), len, off / kChunkLen);
    }
  });
  if (failed) return std::nullopt;
  return join(cvs, 0, p.count, true);
}

}  // namespace quarn

namespace quarn {

bool chunks_are_subtrees(std::uint32_t chunk_size) {
  return chunk_size >= kChunkLen && std::has_single_bit(chunk_size);
}

std::optional<ChunkedDigests> blake3_chunks_and_file(int fd, std::uint64_t size,
                                                     std::uint32_t chunk_size, std::size_t count,
                                                     bool whole_file, unsigned threads,
                                                     const std::function<bool()>& stop) {
  threads = thread_count(threads);
  // Asked once here too: helpers may take every chunk before the caller takes one.
  if (count > 0 && stop && stop()) return std::nullopt;
  const FileUnderWay under_way;
  std::vector<Digest> digests(count);
  // A file of one chunk is hashed once: the chunk's digest is the file's.
  const bool join_cvs = whole_file && count > 1;
  std::vector<Cv> cvs(join_cvs ? count : 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed_at{count};
  std::atomic<bool> stopping{false};
  const std::thread::id caller = std::this_thread::get_id();
  const std::size_t helpers = size < kParallelMin || count == 0
                                  ? 0
                                  : std::min<std::size_t>(std::min<std::size_t>(threads, count) - 1,
                                                          under_way.spare(threads));
  // A chunk larger than a read piece is read a piece at a time: pieces are whole subtrees of the
  // chunk's tree and of the file's, each hashed for both while its bytes are still in the cache.
  const auto piece = static_cast<std::size_t>(
      std::min<std::uint64_t>({chunk_size, kReadPiece, std::max<std::uint64_t>(size, 1)}));
  run_on(helpers, [&] {
    ReadBuffer buf(piece);
    std::vector<Cv> own, in_file;  // a chunk's pieces in its own tree and in the file's
    const bool asks = std::this_thread::get_id() == caller;
    const auto fail = [&](std::size_t i) {
      for (std::size_t seen = failed_at; i < seen && !failed_at.compare_exchange_weak(seen, i);) {
      }
    };
    while (asks || !every_cpu_has_a_file(threads)) {
      const std::size_t i = next++;
      if (i >= count || stopping || i > failed_at) return;
      if (asks && stop && stop()) {
        stopping = true;
        return;
      }
      const std::uint64_t off = std::uint64_t{i} * chunk_size;
      const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, size - off));
      const std::uint64_t counter = off / kChunkLen;
      if (len <= piece) {
        if (!read_at(fd, buf.data(), len, off)) return fail(i);
        const std::span<const std::uint8_t> bytes(buf.data(), len);
        if (join_cvs) {
          const ChunkInFile h = blake3_chunk_in_file(bytes, chunk_size, i);
          digests[i] = h.own;
          cvs[i] = h.in_file;
        } else {
          digests[i] = orvane::platform::hash::Blake3::hash(bytes);
        }
        continue;
      }
      own.clear();
      in_file.clear();
      for (std::size_t done = 0; done < len; done += piece) {
        const std::size_t n = std::min(piece, len - done);
        if (!read_at(fd, buf.data(), n, off + done)) return fail(i);
        own.push_back(subtree_cv(buf.data(), n, done / kChunkLen));
        // The first chunk's pieces sit at the same counters in both trees.
        if (join_cvs)
          in_file.push_back(i == 0 ? own.back()
                                   : subtree_cv(buf.data(), n, counter + done / kChunkLen));
      }
      digests[i] = join(own, 0, own.size(), true);
      if (join_cvs) cvs[i] = join(in_file, 0, in_file.size(), false);
    }
  });
  if (stopping) return std::nullopt;
  ChunkedDigests out;
  const std::size_t good = failed_at;
  digests.resize(good);
  out.chunks = std::move(digests);
  if (whole_file && good == count) {
    if (join_cvs)
      out.file = join(cvs, 0, count, true);
    else
      out.file = count == 1 ? out.chunks[0] : orvane::platform::hash::Blake3::hash({});
  }
  return out;
}

ChunkInFile blake3_chunk_in_file(std::span<const std::uint8_t> bytes, std::uint32_t chunk_size,
                                 std::uint64_t index) {
  const std::uint64_t counter = index * chunk_size / kChunkLen;
  ChunkInFile out;
  if (bytes.size() <= kReadPiece) {
    if (index == 0 && bytes.size() >= 2 * kChunkLen && std::has_single_bit(bytes.size())) {
      // The first chunk's own tree is the file's first subtree but for the root flag: its two
      // halves serve both.
      const std::size_t half = bytes.size() / 2;
      const Cv l = subtree_cv(bytes.data(), half, 0);
      const Cv r = subtree_cv(bytes.data() + half, half, half / kChunkLen);
      out.own = parent_cv(l, r, kRoot);
      out.in_file = parent_cv(l, r, 0);
      return out;
    }
    out.own = orvane::platform::hash::Blake3::hash(bytes);
    out.in_file = subtree_cv(bytes.data(), bytes.size(), counter);
    return out;
  }
  // Pieces are whole subtrees of the chunk's tree and of the file's (a chunk of more than one
  // piece is a power of two of them, but for the file's last chunk, whose last piece may be
  // shorter); the first chunk's pieces sit at the same counters in both.
  constexpr std::size_t kMostPieces = ReadBuffer::kKeptBytes / kReadPiece;
  std::array<Cv, kMostPieces> own_here, in_file_here;
  std::vector<Cv> own_heap, in_file_heap;
  const std::size_t pieces = (bytes.size() + kReadPiece - 1) / kReadPiece;
  Cv* own = own_here.data();
  Cv* in_file = in_file_here.data();
  if (pieces > kMostPieces) {
    own_heap.resize(pieces);
    in_file_heap.resize(pieces);
    own = own_heap.data();
    in_file = in_file_heap.data();
  }
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t done = i * kReadPiece;
    const std::size_t n = std::min(kReadPiece, bytes.size() - done);
    own[i] = subtree_cv(bytes.data() + done, n, done / kChunkLen);
    in_file[i] =
        index == 0 ? own[i] : subtree_cv(bytes.data() + done, n, counter + done / kChunkLen);
  }
  out.own = join(std::span(own, pieces), 0, pieces, true);
  out.in_file = join(std::span(in_file, pieces), 0, pieces, false);
  return out;
}

ChainingValue blake3_chunk_cv_in_file(std::span<const std::uint8_t> bytes, std::uint32_t chunk_size,
                                      std::uint64_t index) {
  return subtree_cv(bytes.data(), bytes.size(), index * chunk_size / kChunkLen);
}

Digest blake3_file_of_chunks(std::span<const ChainingValue> chunks) {
  return join(chunks, 0, chunks.size(), true);
}

}  // namespace quarn

namespace quarn {

PieceHasher::PieceHasher(std::size_t piece, unsigned threads)
    : piece_(piece), threads_(thread_count(threads)) {}

bool PieceHasher::add(std::span<const std::uint8_t> bytes, const std::function<bool()>& beside) {
  const std::uint64_t counter = offset_ / kChunkLen;
  if (bytes.size() < piece_) {
    // The short last piece: small, hashed here.
    if (offset_ == 0) {
      only_ = orvane::platform::hash::Blake3::hash(bytes);
    } else if (!bytes.empty()) {
      cvs_.push_back(subtree_cv(bytes.data(), bytes.size(), counter));
    }
    offset_ += bytes.size();
    return beside();
  }
  // Parts that are whole subtrees, at least two (the first piece's halves). Writing a piece
  // takes about as long as hashing it, so two helpers are enough to keep up with the write.
  const std::size_t parts = std::min<std::size_t>(4, piece_ / kChunkLen);
  const std::size_t part = piece_ / parts;
  std::vector<Cv> cv(parts);
  std::atomic<std::size_t> next{0};
  bool beside_ok = true;
  run_on(std::min<std::size_t>(threads_, 3) - 1, [&] {
    for (std::size_t i = next++; i <= parts; i = next++) {
      if (i == 0) {
        beside_ok = beside();
      } else {
        const std::size_t at = (i - 1) * part;
        cv[i - 1] = subtree_cv(bytes.data() + at, part, counter + at / kChunkLen);
      }
    }
  });
  // Level by level up to the piece's two halves, then the piece.
  for (std::size_t n = parts; n > 2; n /= 2) {
    for (std::size_t i = 0; i < n / 2; ++i) cv[i] = parent_cv(cv[2 * i], cv[2 * i + 1], 0);
  }
  if (offset_ == 0) {
    first_left_ = cv[0];
    first_right_ = cv[1];
  }
  cvs_.push_back(parent_cv(cv[0], cv[1], 0));
  offset_ += bytes.size();
  return beside_ok;
}

Digest PieceHasher::finalize() const {
  if (only_) return *only_;
  if (cvs_.empty()) return orvane::platform::hash::Blake3::hash({});
  if (cvs_.size() == 1) return parent_cv(first_left_, first_right_, kRoot);
  return join(cvs_, 0, cvs_.size(), true);
}

}  // namespace quarn
