#include "quarn-core/assemble/chunk_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/fs/file_flush.hpp"
#include "platform/fs/file_io.hpp"
#include "quarn-core/codec/bounded_decompress.hpp"
#include "quarn-core/run/engine_files.hpp"

namespace quarn {

namespace {

// The largest single write of a chunk into its file. The kernel sizes the page-cache folios it
// makes for a write from the write's length: a 1 MiB write takes 1 MiB folios, which only large
// free blocks can give, and those are the memory a virtual machine's free-page reporting has
// handed back to its host, so every page of them faults in the host on first touch. Pieces of
// 64 KiB take small folios from the pages just freed (the files the last run removed, say), and
// cost a syscall per 64 KiB, next to nothing beside the copy. Measured on 2 CPUs of such a
// machine: a 2 GiB install's writes took a third to a fifth of the time of whole-chunk writes,
// and, from a file's one writer, half the CPU time.
constexpr std::size_t kWritePiece = std::size_t{64} << 10;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

bool read_chunk_at(int fd, std::uint64_t index, std::uint32_t chunk_size, std::uint64_t length,
                   BufferPool::Buffer& buf) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  const auto file_length = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t offset = index * chunk_size;
  if (offset >= file_length) return false;
  const std::uint64_t n = std::min<std::uint64_t>(std::min<std::uint64_t>(length, chunk_size),
                                                  file_length - offset);
  if (n < length) return false;
  buf.resize(static_cast<std::size_t>(n));
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t got = ::pread(fd, buf.data() + done, buf.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::expected<void, ContentError> write_chunk_at(int fd, std::uint64_t index,
                                                 std::uint32_t chunk_size,
                                                 std::span<const std::uint8_t> bytes) {
  const std::uint64_t offset = index * chunk_size;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + done,
                                 std::min(bytes.size() - done, kWritePiece),
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return std::unexpected(ContentError::io(last_error()));
    if (put == 0) return std::unexpected(ContentError::io(std::make_error_code(std::errc::io_error)));
    done += static_cast<std::size_t>(put);
  }
  return {};
}

std::optional<LocalChunk> find_local_chunk(int part_fd, int present_fd, std::uint64_t index,
                                           std::uint32_t chunk_size, std::uint64_t length,
                                           const Digest& digest, bool look_in_part,
                                           bool reuse_from_present, BufferPool::Buffer& bytes) {
  if (look_in_part && read_chunk_at(part_fd, index, chunk_size, length, bytes) &&
      Multihash::of(bytes).digest() == digest) {
    return LocalChunk{std::move(bytes), ChunkSource::cached};
  }
  if (reuse_from_present && present_fd >= 0 &&
      read_chunk_at(present_fd, index, chunk_size, length, bytes)) {
    return LocalChunk{std::move(bytes), ChunkSource::reused};
  }
  return std::nullopt;
}

std::expected<std::optional<ChainingValue>, ContentError> inflate_downloaded_chunk(
    std::span<const std::uint8_t> decrypted, const Digest& digest, std::uint64_t bound,
    BufferPool::Buffer& plain, std::optional<ChunkPlace> place) {
  if (auto r = zstd_decompress_into(decrypted, bound, plain); !r)
    return std::unexpected(ContentError::decompression_failed(std::move(r.error())));
  std::optional<ChainingValue> in_file;
  Multihash got;
  if (place) {
    const ChunkInFile h = blake3_chunk_in_file(plain, place->chunk_size, place->index);
    got = Multihash(h.own);
    in_file = h.in_file;
  } else {
    got = Multihash::of(plain);
  }
  if (got.digest() != digest) {
    return std::unexpected(ContentError::chunk_hash_mismatch(Multihash(digest).text(), got.text()));
  }
  return in_file;
}

std::expected<void, ContentError> flush_file(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(ContentError::io(last_error()));
  }
  return {};
}

bool earlier_bytes_on_disk(int fd) {
  namespace pfs = orvane::platform::fs;
  if (pfs::flush_data(fd)) return false;
  pfs::forget_cached(fd);
  return true;
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& staged,
                                                  const std::filesystem::path& target) {
  if (::rename(staged.c_str(), target.c_str()) == 0) return {};
  std::error_code first = last_error();
  if (first == std::errc::permission_denied) {
    if (::rename(staged.c_str(), target.c_str()) == 0) return {};
    first = last_error();
  }
  struct stat st {};
  const bool regular = ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (first != std::errc::permission_denied || !regular) return std::unexpected(first);
  std::filesystem::path aside = target;
  aside.replace_filename(engine_files::staged_name(target.filename().native(), engine_files::kAsideSuffix));
  ::unlink(aside.c_str());
  if (::rename(target.c_str(), aside.c_str()) != 0) return std::unexpected(first);
  if (::rename(staged.c_str(), target.c_str()) == 0) {
    ::unlink(aside.c_str());
    return {};
  }
  const std::error_code e = last_error();
  ::rename(aside.c_str(), target.c_str());
  return std::unexpected(e);
}

std::expected<orvane::platform::fs::UniqueFd, std::error_code> open_part_file(
    const std::filesystem::path& part, int flags, std::uint64_t* length) {
  namespace pfs = orvane::platform::fs;
  flags |= O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if ((flags & O_CREAT) != 0) {
    // Most part files are new: one the exclusive create makes is a regular file of one name and
    // no bytes, with nothing more to look at. Whatever stands at the name already is looked at
    // below.
    pfs::UniqueFd fd = pfs::open_file(part, flags | O_EXCL, 0666);
    if (fd) {
      if (length != nullptr) *length = 0;
      return fd;
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  // A part file with more than one name shares its bytes with another file (a stale file linked
  // as a staged move): it is never written, nor truncated by the open.
  struct stat named {};
  if (::lstat(part.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_nlink > 1) {
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    flags |= O_CREAT | O_EXCL;
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    pfs::UniqueFd fd = pfs::open_file(part, flags, 0666);
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
      if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
      if (length != nullptr) *length = static_cast<std::uint64_t>(st.st_size);
      return fd;
    }
    // ELOOP: a link stands at the name. EEXIST: something came back between the unlink and
    // the exclusive create.
    if (errno != ELOOP && errno != EEXIST) return std::unexpected(last_error());
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    flags |= O_CREAT | O_EXCL;
  }
  return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::filesystem::path part_path_of(const std::filesystem::path& target) {
  std::filesystem::path p = target;
  p.replace_filename(engine_files::staged_name(target.filename().native(), engine_files::kPartSuffix));
  return p;
}

}  // namespace quarn
