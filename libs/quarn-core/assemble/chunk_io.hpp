#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "platform/fs/unique_fd.hpp"
#include "quarn-core/cdn/buffer_pool.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"
#include "quarn-core/run/progress_sink.hpp"
#include "quarn-core/types/multihash.hpp"

// The blocking file work of assembling a file from chunks. Chunk `index` lives at
// index × chunk_size in the part file and in the present file; all reads and writes are
// positional, so that chunks of one file are read from several threads at once and written in
// whatever order they come.
namespace quarn {

// A placed chunk's bytes and where they came from.
struct LocalChunk {
  BufferPool::Buffer bytes;
  ChunkSource source = ChunkSource::cached;
};

// Exactly `length` bytes at index × chunk_size into `buffer` (resized to them), or false when
// the file is shorter, a read fails or the file ends first. `length` is the chunk's own length
// in the new file (the last chunk is shorter), never more than chunk_size.
bool read_chunk_at(int fd, std::uint64_t index, std::uint32_t chunk_size, std::uint64_t length,
                   BufferPool::Buffer& buffer);

// The whole buffer at index × chunk_size, in writes of at most 64 KiB, going on after partial
// and interrupted writes.
std::expected<void, ContentError> write_chunk_at(int fd, std::uint64_t index,
                                                 std::uint32_t chunk_size,
                                                 std::span<const std::uint8_t> bytes);

// A chunk already on disk: in the part file of an earlier run when its bytes hash right
// (cached), else in the present file when the check found it intact there (reused: not hashed
// again, and for the caller to write into the part file). None: it must be downloaded.
// `present_fd` is -1 without a present file. The bytes are read into `buffer`: a found chunk
// takes it over, otherwise it stays the caller's.
std::optional<LocalChunk> find_local_chunk(int part_fd, int present_fd, std::uint64_t index,
                                           std::uint32_t chunk_size, std::uint64_t length,
                                           const Digest& digest, bool look_in_part,
                                           bool reuse_from_present, BufferPool::Buffer& buffer);

// Where a chunk sits in a file of more than one chunk whose chunks are subtrees of its tree
// (chunks_are_subtrees).
struct ChunkPlace {
  std::uint32_t chunk_size = 0;
  std::uint64_t index = 0;
};

// A downloaded chunk, decrypted: inflated to at most `bound` bytes into `plain`
// (DecompressionFailed) and checked against its digest (ChunkHashMismatch). Only the work of the
// CPU: the caller checks its length and writes it into the part file with write_chunk_at. Given
// its place, the chunk's chaining value in its file's tree comes too, hashed from the same bytes
// while they are still in the cache; it holds only when the chunk has the length its place takes.
std::expected<std::optional<ChainingValue>, ContentError> inflate_downloaded_chunk(
    std::span<const std::uint8_t> decrypted, const Digest& digest, std::uint64_t bound,
    BufferPool::Buffer& plain, std::optional<ChunkPlace> place = std::nullopt);

// The file's bytes on stable storage (fdatasync), so that a rename may put it in place: after a
// power cut the name never stands for bytes that were not written.
std::expected<void, ContentError> flush_file(int fd);

// Whether the bytes of a part file an earlier run left are on the disk, so that reading them
// tells what the disk holds: a flush of them that the disk fails (the earlier run's writes may
// never have reached it; the page cache still holds them as written) answers false. After the
// flush, the file's pages leave the page cache, and its next reads come from the disk.
bool earlier_bytes_on_disk(int fd);

// Renames the staged file over the target. A target held against it (permission denied) gets one
// more try, then is moved aside beside it (its name plus ".ovold", engine_files::staged_name)
// for the moment of the rename.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& staged,
                                                  const std::filesystem::path& target);

// Opens the part file at `part` with `flags` (O_RDWR or O_WRONLY, O_CREAT, maybe O_TRUNC) and mode
// 0666, never through a link: a link planted at that name is removed and a fresh file created in
// its place, so nothing outside the install folder is written; so is a file there with more than
// one name. Anything else that is not a regular file there is an error. `length`, when given,
// takes the file's length as opened (0 for one the call created).
std::expected<orvane::platform::fs::UniqueFd, std::error_code> open_part_file(
    const std::filesystem::path& part, int flags, std::uint64_t* length = nullptr);

// The staging name of a target, beside it: its file name plus ".ovpart" (engine_files::staged_name
// when that is too long for a file name).
std::filesystem::path part_path_of(const std::filesystem::path& target);

}  // namespace quarn
