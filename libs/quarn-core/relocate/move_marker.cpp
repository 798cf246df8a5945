/*
 * Decides whether a staging folder belongs to the launcher's copy of one source, so that the
 * caller knows if it may remove it. write_move_marker stores the identities of three folders in a
 * small file; judge_staged_copy rebuilds that text from the folders as they are now and compares
 * the whole of it. Both go through marker_text, which therefore fixes the format. Judging goes
 * from cheap checks to costly ones, and a staging folder that cannot be opened or examined counts
 * as foreign.
 */
#include "quarn-core/relocate/move_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/error/context_error.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/dir_handle.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/fs/folder_identity.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/relocate/relocate_tree.hpp"

namespace quarn {

namespace fs = std::filesystem;
namespace pfs = orvane::platform::fs;

namespace {

// Far more than the marker's few lines; a larger file at its name is not the launcher's.
constexpr std::uint64_t kMarkerCap = 4096;

ContentError io_at(std::string_view what, const fs::path& p, int err) {
  return ContentError::io(fmt::format("{} {}: {}", what,
                                      orvane::platform::text::to_utf8_lossy(p.native()),
                                      orvane::platform::os_error_text(err)));
}

pfs::FolderIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A source on device 5 with inode 10 gives the line "source 5 10". The text is compared byte for
// byte, so changing a word or the order here makes markers already on a disk stop matching.
std::string marker_text(const pfs::FolderIdentity& source, const pfs::FolderIdentity& folder,
                        const pfs::FolderIdentity& parent) {
  return fmt::format("orvane move staging 1\nsource {} {}\nfolder {} {}\nparent {} {}\n",
                     source.device, source.inode, folder.device, folder.inode, parent.device,
                     parent.inode);
}

// What the folder open at `fd` holds besides "." and "..": nothing, only a file at the marker's
// name, or more (also when it cannot be listed).
enum class Holds { nothing, marker_only, more };
Holds what_it_holds(int fd) {
  // The listing gets a duplicate, so fd itself stays open for fstatat below and for the caller.
  pfs::DirHandle dir = pfs::listing_of(::dup(fd));
  if (!dir) return Holds::more;
  bool marker = false;
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // A link or folder at the marker's name counts as more, since only a regular file can be the
    // marker.
    if (name != kMoveMarkerName || marker ||
        ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      return Holds::more;
    marker = true;
  }
  if (errno != 0) return Holds::more;
  return marker ? Holds::marker_only : Holds::nothing;
}

}  // namespace

std::expected<void, ContentError> write_move_marker(int staging_fd, const fs::path& staging,
                                                    const fs::path& source) {
  // Taken from the descriptor, so the marker names the folder that was opened even if the path has
  // come to mean another.
  struct stat own {};
  if (::fstat(staging_fd, &own) != 0) return std::unexpected(io_at("stat", staging, errno));
  const auto from = pfs::folder_identity(source);
  if (!from) return std::unexpected(io_at("stat", source, ENOENT));
  const fs::path parent = staging.parent_path();
  const auto above = pfs::folder_identity(parent);
  if (!above) return std::unexpected(io_at("stat", parent, ENOENT));
  const fs::path path = staging / kMoveMarkerName;
  // O_EXCL makes a marker that is already there an error instead of overwriting it. The name is
  // copied into a string because a string_view does not promise the closing null that openat
  // needs.
  pfs::UniqueFd out(::openat(staging_fd, std::string(kMoveMarkerName).c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out) return std::unexpected(io_at("create", path, errno));
  if (!pfs::write_all(out.get(), marker_text(*from, identity_of(own), *above)) ||
      ::fdatasync(out.get()) != 0)
    return std::unexpected(io_at("write", path, errno));
  if (out.close() != 0) return std::unexpected(io_at("write", path, errno));
  // The flush of the file covers its bytes; its name is an entry of the staging folder, and that
  // folder's name an entry of the parent, so each needs a flush of its own.
  if (::fsync(staging_fd) != 0) return std::unexpected(io_at("flush", staging, errno));
  pfs::UniqueFd up = pfs::open_file(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!up || ::fsync(up.get()) != 0) return std::unexpected(io_at("flush", parent, errno));
  return {};
}

StagedCopy judge_staged_copy(const fs::path& source, const fs::path& destination) {
  const fs::path staging = relocation_staging(destination);
  struct stat st {};
  // Only ENOENT proves that nothing is there; another error must not let the caller go on as if
  // the name were free.
  if (::lstat(staging.c_str(), &st) != 0)
    return errno == ENOENT ? StagedCopy::absent : StagedCopy::foreign;
  if (!S_ISDIR(st.st_mode)) return StagedCopy::foreign;
  // O_NOFOLLOW refuses a link put here since the lstat, and the identity is then read from the
  // open folder.
  pfs::UniqueFd fd = pfs::open_file(staging, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat own {};
  if (!fd || ::fstat(fd.get(), &own) != 0) return StagedCopy::foreign;
  const auto parent = pfs::folder_identity(staging.parent_path());
  if (!parent || parent->device != static_cast<std::uint64_t>(own.st_dev))
    return StagedCopy::foreign;
  // The source itself, or a folder holding it or inside it, is never a copy of it.
  if (pfs::folder_relation(pfs::folder_place(staging), pfs::folder_place(source)))
    return StagedCopy::foreign;

  const Holds holds = what_it_holds(fd.get());
  // A folder the copy had only begun: nothing in it yet but, maybe, a part of its marker.
  if (holds != Holds::more) return StagedCopy::launchers;
  // Without an identity for the source there is no text to compare, and the check of the whole
  // copy below decides.
  if (const auto from = pfs::folder_identity(source)) {
    auto marker = pfs::read_bounded(staging / kMoveMarkerName, kMarkerCap);
    if (marker && *marker == marker_text(*from, identity_of(own), *parent))
      return StagedCopy::launchers;
  }
  // relocate_tree removes the marker shortly before its rename, so a stop between the two also
  // leaves a whole copy without a marker, which this accepts. It comes last because it walks both
  // trees and hashes a file in each.
  return is_whole_copy_of(source, staging) ? StagedCopy::launchers : StagedCopy::foreign;
}

}  // namespace quarn
