/*
 * Makes the folders missing above a destination appear in one rename, and takes them away again
 * when a move is given up. missing_parents finds them; make_missing_parents builds the chain under
 * a hidden staging name, hands the identities to the caller's record and then renames the
 * outermost. take_back_made_folders undoes a recorded chain, clear_unrecorded_parents one that was
 * never recorded. The lists run innermost first, so back() is the outermost. Device and inode, not
 * the path, decide whether a folder is still the one that was made.
 */
#include "quarn-core/relocate/destination_parents.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_flush.hpp"
#include "platform/text/utf8.hpp"

namespace quarn {

namespace fs = std::filesystem;
using orvane::platform::fs::FolderIdentity;

namespace {

ContentError io_at(std::string_view what, const fs::path& p, int err) {
  return ContentError::io(
      std::error_code(err, std::generic_category()),
      fmt::format("{} {}: {}", what, orvane::platform::text::to_utf8_lossy(p.native()),
                  orvane::platform::os_error_text(err)));
}

// The identity of the folder at `p` itself: none when it is a link, no folder or not there.
std::optional<FolderIdentity> own_identity(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

// Where `folder`, one of the folders whose outermost is `outermost`, is while they are staged.
fs::path staged_place(const fs::path& folder, const fs::path& outermost) {
  // With /a/b as the outermost, /a/b itself is at /a/.b.ovmove-folders and /a/b/c at
  // /a/.b.ovmove-folders/c. The outermost needs its own case, as its path relative to itself would
  // be a dot.
  if (folder == outermost) return parents_staging(outermost);
  return parents_staging(outermost) / folder.lexically_relative(outermost);
}

// Removes the folders below and at `dir` that hold nothing but folders, deepest first; false when
// it meets anything else, or a folder it cannot list.
bool remove_empty_folders(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    // The status is that of the entry itself, so a link to a folder stops the removal and is not
    // entered.
    if (ec || !fs::is_directory(status) || !remove_empty_folders(it->path())) return false;
  }
  // A listing that failed also ends the loop; ec keeps it from passing for an empty folder.
  return !ec && ::rmdir(dir.c_str()) == 0;
}

}  // namespace

std::vector<fs::path> missing_parents(const fs::path& destination) {
  std::vector<fs::path> out;
  // For /g/x/y/game with only /g there, this gives /g/x/y, then /g/x. It ends at the root, which
  // is its own parent, or at the empty parent of a relative path.
  for (fs::path p = destination.parent_path(); !p.empty() && p != p.parent_path();
       p = p.parent_path()) {
    struct stat st {};
    // Only ENOENT counts as missing: a dangling link is there, and a folder that cannot be
    // examined ends the walk.
    if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
    out.push_back(p);
  }
  return out;
}

fs::path parents_staging(const fs::path& outermost) {
  // Being beside the outermost keeps the later rename within one parent folder.
  return outermost.parent_path() / ("." + outermost.filename().string() + ".ovmove-folders");
}

std::expected<std::vector<MadeFolder>, ContentError> make_missing_parents(
    const std::vector<fs::path>& missing,
    const std::function<std::expected<void, std::string>(const std::vector<MadeFolder>&)>& record) {
  std::vector<MadeFolder> made;
  if (missing.empty()) return made;
  const fs::path& outermost = missing.back();
  const fs::path staging = parents_staging(outermost);
  const auto undo = [&](ContentError e) -> std::expected<std::vector<MadeFolder>, ContentError> {
    (void)remove_empty_folders(staging);
    return std::unexpected(std::move(e));
  };
  // Outermost first, each inside the one made before it.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const fs::path at = staged_place(*it, outermost);
    if (::mkdir(at.c_str(), 0777) != 0) {
      const int err = errno;
      // One already there is not this move's to take back.
      if (it == missing.rbegin() && err == EEXIST) return std::unexpected(io_at("create", at, err));
      return undo(io_at("create", at, err));
    }
    // Taken while the folder is still staged: the rename changes its path but not its device and
    // inode.
    const auto identity = own_identity(at);
    if (!identity) return undo(io_at("stat", at, errno != 0 ? errno : ENOTDIR));
    // The loop runs outermost first, so inserting at the front gives the innermost-first order
    // that take_back_made_folders relies on.
    made.insert(made.begin(), MadeFolder{*it, *identity});
  }
  if (auto kept = record(made); !kept) return undo(ContentError::io(kept.error()));
  if (::rename(staging.c_str(), outermost.c_str()) != 0)
    return undo(io_at("rename", outermost, errno));
  // The staging name is gone after the rename, so undo would find nothing; the folders are taken
  // back by identity instead.
  if (const std::error_code ec = orvane::platform::fs::flush_folder(outermost.parent_path())) {
    (void)take_back_made_folders(made);
    return std::unexpected(io_at("flush", outermost.parent_path(), ec.value()));
  }
  return made;
}

std::expected<std::size_t, ContentError> take_back_made_folders(
    const std::vector<MadeFolder>& made) {
  std::size_t removed = 0;
  if (made.empty()) return removed;
  const fs::path& outermost = made.back().path;
  for (const auto& m : made) {
    fs::path at = m.path;
    // The final path is tried first, then the staged one, which is where the folders are if the
    // move stopped between the record and the rename.
    if (own_identity(at) != m.identity) {
      at = staged_place(m.path, outermost);
      if (own_identity(at) != m.identity) break;
    }
    // rmdir removes only an empty folder.
    if (::rmdir(at.c_str()) != 0) {
      // POSIX lets rmdir report a folder that is not empty by either code. The folders further out
      // contain this one, so the loop ends without an error.
      if (errno == ENOTEMPTY || errno == EEXIST) break;
      return std::unexpected(io_at("remove", at, errno));
    }
    ++removed;
  }
  return removed;
}

void clear_unrecorded_parents(const fs::path& destination) {
  const auto missing = missing_parents(destination);
  if (missing.empty()) return;
  const fs::path staging = parents_staging(missing.back());
  const auto own = own_identity(staging);
  const auto parent = own_identity(staging.parent_path());
  // A different device means that another file system is mounted at the staging name.
  if (!own || !parent || own->device != parent->device) return;
  (void)remove_empty_folders(staging);
}

}  // namespace quarn
