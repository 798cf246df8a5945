/*
 * Copies an install folder to a new place without changing the original. relocate_tree validates
 * the two paths, lists the source, clears a staging folder left by an earlier run, then copies,
 * verifies, flushes and renames. The copy stays under the name from relocation_staging until the
 * rename, and the marker written into it lets a later run recognise it. holds_only_copy_of and
 * is_whole_copy_of compare a folder with the source without writing: the first accepts a partial
 * copy, the second only a whole one. Errors are io when the system fails, and relocate when the
 * request is refused or the copy does not match.
 */
#include "quarn-core/relocate/relocate_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_flush.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/fs/folder_identity.hpp"
#include "platform/fs/tree_removal.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/hash/parallel_blake3.hpp"
#include "quarn-core/relocate/move_marker.hpp"
#include "quarn-core/run/engine_files.hpp"

namespace quarn {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) {
  return orvane::platform::text::to_utf8_lossy(p.native());
}

ContentError io_at(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return ContentError::io(
      fmt::format("{} {}: {}", what, shown(p), orvane::platform::os_error_text(ec)));
}

// Has to be called straight after the failed call, as later library calls may overwrite errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Copies one regular file to a new file at `to` (never over an existing one), with its
// permission bits.
std::expected<void, ContentError> copy_file_to_new(const fs::path& from, const fs::path& to) {
  namespace pfs = orvane::platform::fs;
  // O_NOFOLLOW makes the open fail if the file was replaced by a link after the walk, instead of
  // copying what the link points to.
  pfs::UniqueFd in = pfs::open_file(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!in) return std::unexpected(io_at("open", from, last_error()));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(io_at("stat", from, last_error()));
  // Starts as 0600, so other users cannot read a half-written copy; the real permission bits come
  // at the end.
  pfs::UniqueFd out =
      pfs::open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (!out) return std::unexpected(io_at("create", to, last_error()));
  bool kernel_copy = true;
  bool any = false;
  while (kernel_copy) {
    // Null offsets make the kernel use and advance the positions of both descriptors, so each
    // round goes on where the last ended. One call copies at most 1 GiB and may copy less, hence
    // the loop.
    const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Not offered between these two files: copied through a buffer instead.
    if (!any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // Reached only while nothing has been copied, so both files are still at their start and the
      // buffer loop below copies them whole. After a first success the same errors are real
      // failures.
      kernel_copy = false;
      break;
    }
    return std::unexpected(io_at("copy", from, last_error()));
  }
  if (!kernel_copy) {
    std::array<char, 1 << 16> buffer{};
    for (;;) {
      // With full reads, a file of 100000 bytes takes one of 65536 and one of 34464, and the read
      // of 0 after them ends the loop.
      const ssize_t n = pfs::read_some(in.get(), buffer.data(), buffer.size());
      if (n < 0) return std::unexpected(io_at("read", from, last_error()));
      if (n == 0) break;
      if (!pfs::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))))
        return std::unexpected(io_at("copy", from, last_error()));
    }
  }
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky:
  // 0100755 becomes 0755. fchmod is not subject to the umask, unlike the mode given at creation.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0)
    return std::unexpected(io_at("copy", from, last_error()));
  // Its bytes start for the disk now; the copy flushes each before its rename.
  orvane::platform::fs::start_writeback(out.get());
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not pass that on.
  if (out.close() != 0) return std::unexpected(io_at("copy", from, last_error()));
  return {};
}

// Copied files flushed at once before the copy goes into place. By then most of their bytes are
// on the disk and each flush waits mostly for the disk's own cache flush, which the block layer
// gives once to every flush waiting for it: the more files wait together, the fewer cache
// flushes the disk makes. The threads only wait; they take no CPU.
constexpr unsigned kFlushThreads = 32;

// Flushes a folder's own entries (the names made or renamed in it).
std::expected<void, ContentError> flush_folder(const fs::path& folder) {
  if (const std::error_code ec = orvane::platform::fs::flush_folder(folder))
    return std::unexpected(io_at("flush", folder, ec));
  return {};
}

// The size is the one seen during the walk and serves only the progress figures; whether a copy is
// right is decided by the hashes.
struct FileEntry {
  fs::path relative;
  fs::path from;
  fs::path to;
  std::uint64_t size = 0;
};

// The target is the link's own text, not resolved, so a relative link stays relative in the copy.
struct LinkEntry {
  fs::path from;
  fs::path to;
  fs::path target;
};

}  // namespace

ContentError walk_error_to_io(const fs::path& where, const std::error_code& ec) {
  return io_at("walk", where, ec);
}

std::expected<quarn::Multihash, ContentError> hash_file(const fs::path& path) {
  orvane::platform::fs::UniqueFd fd = orvane::platform::fs::open_file(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::unexpected(io_at("open", path, {errno, std::generic_category()}));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0)
    return std::unexpected(io_at("stat", path, {errno, std::generic_category()}));
  // The size comes from the open descriptor, so it belongs to the file that is hashed. The hasher
  // gives no reason when it fails, which is why a general I/O error is reported.
  auto digest = quarn::blake3_parallel_file(fd.get(), static_cast<std::uint64_t>(st.st_size));
  if (!digest)
    return std::unexpected(io_at("read", path, std::make_error_code(std::errc::io_error)));
  return quarn::Multihash(*digest);
}

// The check runs before a folder is made, so a refused request leaves nothing behind. Only the
// parents are created; the destination itself is left for the rename in relocate_tree.
std::expected<void, ContentError> validate_relocation(const fs::path& source,
                                                      const fs::path& destination) {
  if (auto checked = check_relocation(source, destination); !checked) return checked;
  std::error_code ec;
  if (!fs::exists(destination, ec) && !ec) {
    const fs::path parent = destination.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(io_at("create", parent, ec));
  }
  return {};
}

// Writes nothing, so it can be asked before the move is started. A destination may be absent or an
// empty folder, and must be apart from the source in both directions.
std::expected<void, ContentError> check_relocation(const fs::path& source,
                                                   const fs::path& destination) {
  std::error_code ec;
  // canonical needs a path that exists, so a missing source fails here, and links in the path are
  // resolved before the comparison.
  const fs::path src = fs::canonical(source, ec);
  if (ec) return std::unexpected(io_at("resolve", source, ec));

  const bool exists = fs::exists(destination, ec);
  if (ec) return std::unexpected(io_at("stat", destination, ec));
  if (!exists) {
    const fs::path parent = destination.parent_path();
    const fs::path name = destination.filename();
    // A bare name such as game has an empty parent, and the root is its own parent; neither leaves
    // a folder to put the staging beside.
    if (parent.empty() || parent == destination)
      return std::unexpected(
          ContentError::relocate(fmt::format("destination has no parent: {}", shown(destination))));
    // A path that ends in a slash has an empty file name, so /x/game/ is refused here as long as
    // it does not exist.
    if (name.empty() || name == "." || name == "..")
      return std::unexpected(ContentError::relocate(
          fmt::format("destination has no file name: {}", shown(destination))));
  }

  // By path and by identity, before anything is made: a bind mount of the install folder is
  // that folder, and a destination below one lies inside it.
  namespace pfs = orvane::platform::fs;
  const pfs::FolderPlace place = pfs::folder_place(destination);
  const fs::path& dst = place.key;
  const auto relation = pfs::folder_relation(place, pfs::folder_place(src));
  if (relation == pfs::FolderRelation::same)
    return std::unexpected(
        ContentError::relocate("destination is the same as the current install location"));
  // A copy made inside the source would become part of the tree being copied.
  if (relation == pfs::FolderRelation::inside)
    return std::unexpected(ContentError::relocate(fmt::format(
        "destination ({}) is inside the current install location ({})", shown(dst), shown(src))));
  if (relation == pfs::FolderRelation::holds)
    return std::unexpected(ContentError::relocate(fmt::format(
        "current install location ({}) is inside the destination ({})", shown(src), shown(dst))));
  if (exists) {
    // An iterator that starts at its end means an empty folder; a single entry, hidden or not, is
    // enough to refuse. The final rename depends on this, as it can replace only an empty folder.
    // A destination that is a plain file fails one step earlier, at the listing.
    fs::directory_iterator it(dst, ec);
    if (ec) return std::unexpected(io_at("read", dst, ec));
    if (it != fs::directory_iterator())
      return std::unexpected(ContentError::relocate(
          fmt::format("destination {} already exists and is not empty", shown(dst))));
  }
  return {};
}

// /games/quest gives /games/.quest.ovmove. With a slash at the end the file name is empty, so name
// and parent are taken one level higher and /games/quest/ gives the same result. Staging and
// destination thus share a parent folder, which the rename and the last flush rely on.
fs::path relocation_staging(const fs::path& destination) {
  fs::path name = destination.filename();
  if (name.empty()) name = destination.parent_path().filename();
  fs::path parent = destination.filename().empty() ? destination.parent_path().parent_path()
                                                   : destination.parent_path();
  return parent / ("." + name.string() + ".ovmove");
}

// True when each entry below destination has a counterpart of the same type in the source and no
// file is larger than its original. Missing entries and shorter files are accepted: 3 MB of a 10
// MB file passes, 11 MB does not, and an empty folder passes. Neither contents nor link targets
// are compared.
bool holds_only_copy_of(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec || !fs::is_directory(root, ec)) return false;
  // Without the option to follow links, a link to a folder is seen as a link and not entered, so
  // the walk stays inside the tree.
  fs::recursive_directory_iterator walk(destination, fs::directory_options::none, ec);
  if (ec) return false;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (ec) return false;
    // Worked out from the text of the paths alone; an empty result or one that starts with two
    // dots would lead out of the source when joined to root.
    const fs::path relative = walk->path().lexically_relative(destination);
    if (relative.empty() || *relative.begin() == "..") return false;
    const auto here = walk->symlink_status(ec);
    if (ec) return false;
    const auto there = fs::symlink_status(root / relative, ec);
    if (ec || here.type() != there.type()) return false;
    if (fs::is_regular_file(here)) {
      const auto have = walk->file_size(ec);
      if (ec) return false;
      const auto full = fs::file_size(root / relative, ec);
      if (ec || have > full) return false;
    } else if (!fs::is_directory(here) && !fs::is_symlink(here)) {
      return false;
    }
  }
  // An increment that fails turns the iterator into the end iterator, so the loop stops before its
  // own check can see ec. The test after the loop is what catches it, here and in the other walks.
  return !ec;
}

// Goes from cheap to costly: match each entry of the copy by type, file size and link target,
// compare the number of entries, then hash the state file on both sides. The bytes of other files
// are not read.
bool is_whole_copy_of(const fs::path& source, const fs::path& copy) {
  namespace pfs = orvane::platform::fs;
  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec || !fs::is_directory(root, ec) || !fs::is_directory(fs::symlink_status(copy, ec)))
    return false;
  // Two folders that are the same or lie one inside the other are refused, since a folder compared
  // with itself would match in every point.
  if (pfs::folder_relation(pfs::folder_place(root), pfs::folder_place(copy))) return false;
  // Counts the entries of the copy, and the second walk counts them down again. As each of them
  // was found in the source, equal numbers mean the same set: with 5 in the copy and 6 in the
  // source, the counter is 0 when the sixth comes up and the answer is false.
  std::uint64_t entries = 0;
  fs::recursive_directory_iterator walk(copy, fs::directory_options::none, ec);
  if (ec) return false;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (ec) return false;
    ++entries;
    const fs::path relative = walk->path().lexically_relative(copy);
    if (relative.empty() || *relative.begin() == "..") return false;
    const auto here = walk->symlink_status(ec);
    if (ec) return false;
    const fs::path there = root / relative;
    const auto status = fs::symlink_status(there, ec);
    if (ec || here.type() != status.type()) return false;
    if (fs::is_regular_file(here)) {
      const auto a = walk->file_size(ec);
      if (ec) return false;
      const auto b = fs::file_size(there, ec);
      if (ec || a != b) return false;
    } else if (fs::is_symlink(here)) {
      // The stored texts are compared, so links whose targets do not exist can match too.
      const auto a = fs::read_symlink(walk->path(), ec);
      if (ec) return false;
      const auto b = fs::read_symlink(there, ec);
      if (ec || a != b) return false;
    } else if (!fs::is_directory(here)) {
      return false;
    }
  }
  if (ec) return false;
  // Every entry of the copy is in the source; the source holds no more than that.
  fs::recursive_directory_iterator count(root, fs::directory_options::none, ec);
  if (ec) return false;
  for (; count != fs::recursive_directory_iterator(); count.increment(ec)) {
    if (ec || entries == 0) return false;
    --entries;
  }
  if (ec || entries != 0) return false;
  // The game's own record of its build, the same in both: read last, as it can be large.
  const fs::path state(engine_files::kStateFile);
  // A source without a regular state file never passes, however well the rest agrees.
  if (!fs::is_regular_file(fs::symlink_status(root / state, ec))) return false;
  auto ours = hash_file(root / state);
  auto theirs = hash_file(copy / state);
  return ours && theirs && *ours == *theirs;
}

// Calls progress directly: preparing once, copying after each file, verifying before each file,
// and verifying once more when all is done. On success the complete copy is at destination and the
// source is still in place, so removing the source is left to the caller.
std::expected<void, ContentError> relocate_tree(const fs::path& source, const fs::path& destination,
                                                const TreeCopyCallback& progress) {
  if (auto valid = validate_relocation(source, destination); !valid) return valid;

  std::error_code ec;
  const fs::path root = fs::canonical(source, ec);
  if (ec) return std::unexpected(io_at("resolve", source, ec));

  std::vector<FileEntry> files;
  std::vector<fs::path> dirs;
  std::vector<LinkEntry> links;
  std::uint64_t total_bytes = 0;
  // The staging name is needed already during the walk, where each entry gets its target path; the
  // folder itself is made only after the walk and the judgement have succeeded.
  const fs::path staging = relocation_staging(destination);
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, ec);
  if (ec) return std::unexpected(walk_error_to_io(root, ec));
  for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    if (ec) return std::unexpected(walk_error_to_io(root, ec));
    const fs::path& path = walk->path();
    const fs::path relative = path.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
      return std::unexpected(
          ContentError::relocate(fmt::format("{} is not under {}", shown(path), shown(root))));
    const auto status = walk->symlink_status(ec);
    if (ec) return std::unexpected(io_at("stat", path, ec));
    if (fs::is_regular_file(status)) {
      const auto size = walk->file_size(ec);
      if (ec) return std::unexpected(io_at("stat", path, ec));
      files.push_back({relative, path, staging / relative, size});
      total_bytes += size;
    } else if (fs::is_directory(status)) {
      dirs.push_back(staging / relative);
    } else if (fs::is_symlink(status)) {
      const fs::path target = fs::read_symlink(path, ec);
      if (ec) return std::unexpected(io_at("read link", path, ec));
      links.push_back({path, staging / relative, target});
    }
  }
  if (ec) return std::unexpected(walk_error_to_io(root, ec));

  const std::uint64_t total_files = files.size();
  // Sent once the walk has the full totals, so the later copying reports can be measured against
  // them.
  progress({TreeCopyProgress::Kind::preparing, {}, 0, total_files, 0, total_bytes});

  // The copy is made under a name of its own beside the destination and renamed into place only
  // once it is whole, checked and on the disk: the destination never holds a part of it, and a
  // failure takes away everything it made.
  switch (judge_staged_copy(root, destination)) {
    case StagedCopy::absent:
      break;
    case StagedCopy::launchers:
      // The leftover must be gone before the copy starts, because mkdir below fails on a name that
      // is taken.
      if (auto cleared = orvane::platform::fs::remove_tree_on_its_drive(staging); !cleared)
        return std::unexpected(ContentError::io(cleared.error().message()));
      break;
    case StagedCopy::foreign:
      return std::unexpected(ContentError::relocate(
          fmt::format("{} is in the way of the copy and was not made by the launcher: move or "
                      "remove it, then try again",
                      shown(staging))));
  }
  // Tells the cleanup below which name the copy has: staging before the rename, destination after
  // it, when only the last flush can still fail.
  bool placed = false;
  auto copied = [&]() -> std::expected<void, ContentError> {
    if (::mkdir(staging.c_str(), 0777) != 0)
      return std::unexpected(io_at("create", staging, last_error()));
    // The descriptor stays open through the copy: the marker is written and removed through it,
    // and the folder's own entries are flushed through it at the end.
    orvane::platform::fs::UniqueFd staged =
        orvane::platform::fs::open_file(staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!staged) return std::unexpected(io_at("open", staging, last_error()));
    // Written before the first file, so a copy that stops part way can be recognised by
    // judge_staged_copy on the next run.
    if (auto marked = write_move_marker(staged.get(), staging, root); !marked) return marked;
    // The folders come before the files and links, which are created without making their parents.
    // This also carries over empty folders.
    for (const auto& d : dirs) {
      fs::create_directories(d, ec);
      if (ec) return std::unexpected(io_at("create", d, ec));
    }
    std::uint64_t bytes_done = 0;
    std::uint64_t n = 0;
    for (const auto& f : files) {
      if (auto one = copy_file_to_new(f.from, f.to); !one) return one;
      // Files of 30 and 70 bytes report 1 of 2 with 30 of 100 bytes, then 2 of 2 with 100 of 100.
      bytes_done += f.size;
      ++n;
      progress({TreeCopyProgress::Kind::copying, shown(f.relative), n, total_files, bytes_done,
                total_bytes});
    }
    for (const auto& l : links) {
      fs::create_symlink(l.target, l.to, ec);
      if (ec) return std::unexpected(io_at("link", l.to, ec));
    }

    std::uint64_t m = 0;
    for (const auto& f : files) {
      // m counts the files already verified, so the first report says 0. The full number is
      // reported only by the last call of the function, after the copy is in place.
      progress({TreeCopyProgress::Kind::verifying, shown(f.relative), m, total_files, 0, 0});
      // Both files are opened and read again, so a source that changed after it was copied shows
      // up as a mismatch too.
      auto a = hash_file(f.from);
      if (!a) return std::unexpected(std::move(a.error()));
      auto b = hash_file(f.to);
      if (!b) return std::unexpected(std::move(b.error()));
      if (*a != *b)
        return std::unexpected(ContentError::relocate(fmt::format(
            "verify failed for {}: source and destination hashes differ", shown(f.relative))));
      ++m;
    }
    for (const auto& l : links) {
      // Links have no contents to hash, so the text of the new link is read back and compared with
      // the one noted during the walk.
      const fs::path again = fs::read_symlink(l.to, ec);
      if (ec) return std::unexpected(io_at("read link", l.to, ec));
      if (again != l.target)
        return std::unexpected(ContentError::relocate(fmt::format(
            "verify failed for {}: source and destination links differ", shown(l.from))));
    }
    // The mark goes before the rename: the copy in place holds only the game's files.
    if (::unlinkat(staged.get(), std::string(kMoveMarkerName).c_str(), 0) != 0)
      return std::unexpected(io_at("remove", staging / kMoveMarkerName, last_error()));
    // Every file's bytes and every folder's names on the disk before the copy is in place: the
    // original goes once it is.
    std::vector<fs::path> copies;
    // Keeps the order of files; a failed flush names its file by the index in this vector.
    copies.reserve(files.size());
    for (const auto& f : files) copies.push_back(f.to);
    if (const auto failed = orvane::platform::fs::flush_all_data(copies, kFlushThreads);
        !failed.empty())
      return std::unexpected(io_at("flush", copies[failed.front().first], failed.front().second));
    // Descending: a folder before its parent, whose entry names it.
    std::vector<fs::path> folders = dirs;
    // A path sorts after its own prefix, so descending order puts staging/a/b ahead of staging/a.
    // The staging folder itself is not in dirs, which is why it is flushed separately after the
    // loop.
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const auto& d : folders) {
      if (auto flushed = flush_folder(d); !flushed) return flushed;
    }
    if (::fsync(staged.get()) != 0) return std::unexpected(io_at("flush", staging, last_error()));
    // An empty folder at the destination is replaced whole.
    if (::rename(staging.c_str(), destination.c_str()) != 0)
      return std::unexpected(io_at("rename", destination, last_error()));
    // Set directly after the rename, because from here on the staging name no longer leads to the
    // copy.
    placed = true;
    // The rename changed the entries of this parent folder, so it is lasting only once the folder
    // is flushed. A failure here counts as a failed move, and the copy already in place is taken
    // away again.
    return flush_folder(staging.parent_path());
  }();
  if (!copied) {
    (void)orvane::platform::fs::remove_tree_on_its_drive(placed ? destination : staging);
    // The result of the cleanup is dropped, so the caller gets the error that stopped the copy.
    return copied;
  }
  progress({TreeCopyProgress::Kind::verifying, {}, total_files, total_files, 0, 0});
  return {};
}

}  // namespace quarn
