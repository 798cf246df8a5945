/*
 * Compares a file on disk with the size, chunk digests and root hash it should have, and turns the
 * outcome, read failures included, into a verdict. check_file opens the file and picks the way to
 * read it: whole into memory for a patch candidate, by chunks on several threads or in order, or
 * as a single stream when the chunk list does not fit the size. Both chunk ways end in decide(),
 * which weighs the chunk map against the root hash. A stop noticed on the way yields no verdict,
 * so it cannot be mistaken for a changed file.
 */
#include "quarn-core/verify/file_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/fs/file_io.hpp"
#include "platform/hash/blake3.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"
#include "quarn-core/hash/read_buffer.hpp"
#include "quarn-core/manifest/limits.hpp"

namespace quarn {

namespace {

namespace pfs = orvane::platform::fs;
using orvane::platform::hash::Blake3;

constexpr std::string_view kLog = "quarn::verify";
// 1 MiB, which is also the most that check_stream reads between two stop tests.
constexpr std::size_t kStreamBuffer = std::size_t{1} << 20;

bool stopped(const StopTest& stop) {
  return stop && stop();
}

// Also the verdict for failed reads and for things that are not regular files: the map keeps its
// full length, but no chunk counts as usable.
FileCheck all_zero(const FileCheckInput& in) {
  return FileCheck::changed(std::vector<std::uint8_t>(in.chunks.size(), 0));
}

// Reads exactly `n` bytes; false on an error or an early end.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  // One read may give fewer bytes than asked for, so it goes on from where the last one ended. A
  // result of 0 with bytes still wanted means the file is too short.
  while (n > 0) {
    const ssize_t got = pfs::read_some(fd, reinterpret_cast<char*>(out), n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The last chunk may be shorter: with size 10 and chunk_size 4, chunks 0 and 1 have 4 bytes, chunk
// 2 starts at 8 and has 2, and a chunk 3 would start past the end and have 0.
std::uint64_t chunk_length(const FileCheckInput& in, std::size_t k) {
  const std::uint64_t start = std::uint64_t{k} * in.chunk_size;
  return start >= in.size ? 0 : std::min<std::uint64_t>(in.chunk_size, in.size - start);
}

std::vector<std::uint8_t> map_over(const FileCheckInput& in,
                                   std::span<const std::uint8_t> content) {
  std::vector<std::uint8_t> map(in.chunks.size(), 0);
  for (std::size_t k = 0; k < in.chunks.size(); ++k) {
    const std::uint64_t start = std::uint64_t{k} * in.chunk_size;
    const std::uint64_t len = chunk_length(in, k);
    // Later chunks lie further on and cannot fit either, so they keep their 0. With 9 bytes of
    // content for the file of 10 above, chunk 2 would need bytes up to 10 and the loop ends there.
    if (start + len > content.size()) break;
    map[k] = Multihash::of(content.subspan(start, len)) == in.chunks[k] ? 1 : 0;
  }
  return map;
}

// The whole file in memory: the patch candidate's path.
// None: stopped.
std::optional<FileCheck> check_whole(const FileCheckInput& in, const pfs::UniqueFd& fd,
                                     std::uint64_t length, const StopTest& stop) {
  // Read into as it stands: the whole file comes over every byte of it.
  orvane::platform::memory::ByteBuffer content(static_cast<std::size_t>(length));
  if (!read_exact(fd.get(), content.data(), content.size())) return all_zero(in);
  // A file that grew since its length was read is not the content we were allowed to hold.
  std::uint8_t extra = 0;
  if (pfs::read_some(fd.get(), reinterpret_cast<char*>(&extra), 1) != 0) return all_zero(in);
  if (stopped(stop)) return std::nullopt;
  const Multihash hash = Multihash::of(content);
  // Tested before the patch base, so a file that is already right is never patched, even if both
  // hashes are equal.
  if (content.size() == in.size && hash == in.root_hash) return FileCheck::up_to_date();
  // The dereference relies on check_file, which comes here only when patch_base_hash is set.
  if (hash == *in.patch_base_hash) return FileCheck::matches_patch_base(std::move(content));
  if (in.chunks_consistent()) return FileCheck::changed(map_over(in, content));
  return all_zero(in);
}

FileCheck decide(const FileCheckInput& in, bool whole, bool root_ok,
                 std::vector<std::uint8_t> map) {
  // Only a file of the right size whose chunks and root hash all match is up to date. One with
  // extra bytes at its end can have a map of all ones and is still changed, since its length is
  // wrong. When the size is right but the two kinds of hash contradict each other, neither can
  // tell which chunks to keep, so none are. For an empty map chunks_ok is true, and the root hash
  // alone decides.
  const bool chunks_ok = std::all_of(map.begin(), map.end(), [](std::uint8_t b) { return b == 1; });
  if (!whole) return FileCheck::changed(std::move(map));
  if (root_ok && chunks_ok) return FileCheck::up_to_date();
  if (!root_ok && !chunks_ok) return FileCheck::changed(std::move(map));
  orvane::platform::log::warn(kLog, "chunk hashes and root hash disagree; refetching the file",
                              {{"path", in.relative_path}});
  return all_zero(in);
}

std::optional<FileCheck> check_chunks(const FileCheckInput& in, int fd, std::uint64_t length,
                                      const StopTest& stop) {
  const bool whole = length == in.size;
  Blake3 file_hash;
  ReadBuffer buf(static_cast<std::size_t>(std::min<std::uint64_t>(in.size, in.chunk_size)));
  std::vector<std::uint8_t> map(in.chunks.size(), 0);
  bool read_all = true;
  for (std::size_t k = 0; k < in.chunks.size(); ++k) {
    if (stopped(stop)) return std::nullopt;
    const std::uint64_t start = std::uint64_t{k} * in.chunk_size;
    const auto len = static_cast<std::size_t>(chunk_length(in, k));
    // Chunks are read in order from the file's current position, so the first one that is cut off
    // or fails ends the loop, and those after it stay 0.
    if (start + len > length || !read_exact(fd, buf.data(), len)) {
      read_all = false;
      break;
    }
    const std::span<const std::uint8_t> bytes(buf.data(), len);
    map[k] = Multihash::of(bytes) == in.chunks[k] ? 1 : 0;
    // The root hash can only match at the right length, so hashing is spared for any other.
    if (whole) file_hash.update(bytes);
  }
  return decide(in, whole, whole && read_all && Multihash(file_hash.finalize()) == in.root_hash,
                std::move(map));
}

// The same when chunks are whole subtrees of the file's tree: chunks are read and hashed
// anywhere, on several threads, and the file's digest is joined from what the chunks gave.
std::optional<FileCheck> check_subtree_chunks(const FileCheckInput& in, int fd,
                                              std::uint64_t length, const StopTest& stop) {
  const bool whole = length == in.size;
  // The chunks wholly inside the file as it is; reading stops at the first that is not.
  std::size_t readable = 0;
  while (readable < in.chunks.size() &&
         std::uint64_t{readable} * in.chunk_size + chunk_length(in, readable) <= length) {
    ++readable;
  }
  const auto got = blake3_chunks_and_file(fd, in.size, in.chunk_size, readable, whole, 0, stop);
  if (!got) return std::nullopt;
  std::vector<std::uint8_t> map(in.chunks.size(), 0);
  // Chunks past the ones that were hashed keep their 0.
  for (std::size_t k = 0; k < got->chunks.size(); ++k) {
    map[k] = Multihash(got->chunks[k]) == in.chunks[k] ? 1 : 0;
  }
  return decide(in, whole, got->file && Multihash(*got->file) == in.root_hash, std::move(map));
}

std::optional<FileCheck> check_stream(const FileCheckInput& in, int fd, std::uint64_t length,
                                      const StopTest& stop) {
  // With no usable chunk list there is nothing to keep from a file of the wrong length, so it is
  // not read at all.
  if (length != in.size) return all_zero(in);
  Blake3 h;
  ReadBuffer buf(kStreamBuffer);
  if (stopped(stop)) return std::nullopt;
  while (true) {
    const ssize_t n = pfs::read_some(fd, reinterpret_cast<char*>(buf.data()), buf.size());
    if (n < 0) return all_zero(in);
    if (n == 0) break;
    h.update(std::span(buf.data(), static_cast<std::size_t>(n)));
    if (stopped(stop)) return std::nullopt;
  }
  return Multihash(h.finalize()) == in.root_hash ? FileCheck::up_to_date() : all_zero(in);
}

}  // namespace

bool FileCheckInput::chunks_consistent() const {
  // A chunk size above the bound could never have been assembled, and would size the buffer.
  if (chunk_size == 0 || chunk_size > kMaxChunkBytes) return false;
  // Rounds up without adding to size first, which could overflow: size 10 with chunk_size 4 needs
  // 2 + 1 = 3 digests, size 8 needs 2, and size 0 needs none.
  return chunks.size() == size / chunk_size + (size % chunk_size != 0 ? 1 : 0);
}

std::optional<FileCheck> check_file(const FileCheckInput& in, const StopTest& stop,
                                    const HoldTest& may_hold) {
  struct stat st {};
  if (::stat(in.full_path.c_str(), &st) != 0) return FileCheck::missing();
  // Tested before the open, because opening a FIFO for reading would block until a writer came.
  if (!S_ISREG(st.st_mode)) return all_zero(in);
  const pfs::UniqueFd fd = pfs::open_file(in.full_path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (!fd) return all_zero(in);
  struct stat now {};
  // The path may name something else by now, so the type and the length are taken again from the
  // descriptor that is read.
  if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode)) return all_zero(in);
  const auto length = static_cast<std::uint64_t>(now.st_size);

  if (in.patch_base_hash && (!may_hold || may_hold(length))) {
    return check_whole(in, fd, length, stop);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // The consistency test must come first: it rules out a chunk_size of 0 and ties the number of
  // digests to the size.
  if (in.chunks_consistent() && chunks_are_subtrees(in.chunk_size)) {
    return check_subtree_chunks(in, fd.get(), length, stop);
  }
  if (in.chunks_consistent()) return check_chunks(in, fd.get(), length, stop);
  return check_stream(in, fd.get(), length, stop);
}

}  // namespace quarn
