#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

// What puts the files an operation wrote on stable storage, file by file. A flush of the whole
// file system (syncfs, sync) is no substitute: it does not reach a FUSE disk's daemon, it waits
// for every other program's writes, and it reports their errors as ours.
namespace orvane::platform::fs {

// Starts writing the file's dirty pages to the disk without waiting for them, so that a flush of
// it later finds little left to do. A hint: where the file system has no such call, nothing.
void start_writeback(int fd);

// Waits for the writes started on the file so far to end; a write that failed (since this open
// file was last asked) comes back as its error. Makes no journal commit: flush_data still does.
std::error_code wait_writeback(int fd);

// The file's bytes, and what reading them back needs, on stable storage (fdatasync).
std::error_code flush_data(int fd);

// The same for the regular file at `path`, opened without following a link.
std::error_code flush_data_at(const std::filesystem::path& path);

// A folder's entries (the names made, renamed or removed in it) on stable storage (fsync).
std::error_code flush_folder(const std::filesystem::path& dir);

// Drops the file's pages from the page cache, so that its next read comes from the disk. Pages
// not yet written stay: flush first.
void forget_cached(int fd);

// Whether one flush of the whole file system that holds `dir` (syncfs) puts on stable storage
// what was written there, as on the local file systems that journal or copy on write (ext4,
// xfs, btrfs, f2fs), or has no stable storage to reach (tmpfs). Not on a FUSE or network disk,
// nor on one statfs cannot tell.
bool whole_flush_reaches_disk(const std::filesystem::path& dir);

// Bytes the whole system has waiting for the disk or on their way to it (Dirty and Writeback of
// /proc/meminfo); none known: the most there is.
std::uint64_t bytes_waiting_for_disks();

// syncfs of the file system holding `dir`.
std::error_code flush_file_system(const std::filesystem::path& dir);

// `paths` flushed with flush_data_at on up to `threads` threads at once; the failures, in the
// order of `paths`, as (index, error).
std::vector<std::pair<std::size_t, std::error_code>> flush_all_data(
    std::span<const std::filesystem::path> paths, unsigned threads);

// `dirs` flushed with flush_folder the same way. Each flush of a folder mostly waits for the
// disk's cache flush, which flushes waiting together share.
std::vector<std::pair<std::size_t, std::error_code>> flush_all_folders(
    std::span<const std::filesystem::path> dirs, unsigned threads);

}  // namespace orvane::platform::fs
