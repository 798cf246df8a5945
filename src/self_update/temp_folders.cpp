/*
 * Makes, locks and removes the temporary folders of an install and clears out those that earlier
 * runs left. PrivateFolder::make creates a folder and holds a flock on it; the sweep goes through
 * the candidate folders and must get that same lock before it removes one, so a folder locked
 * elsewhere is skipped. Both sides share the name prefix, which is how the sweep knows its own
 * kind.
 */
#include "self_update/temp_folders.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/fs/tree_removal.hpp"

namespace orvane::self_update {

namespace {

constexpr std::string_view kPrefix = "orvane-update-";

// A name that mkdtemp made from the template of PrivateFolder::make.
bool is_private_folder_name(std::string_view name) {
  // mkdtemp replaces six X's, so after the 14 characters of the prefix a name has exactly 20, as
  // in "orvane-update-a1B2c3".
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 6) return false;
  for (char c : name.substr(kPrefix.size())) {
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

std::vector<std::filesystem::path> temp_folder_candidates(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  if (auto tmp = std::filesystem::temp_directory_path(ec); !ec) out.push_back(tmp);
  // A relative XDG_CACHE_HOME counts as unset, and HOME is then tried; at most one of the two adds
  // a folder.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    out.emplace_back(cache);
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    out.push_back(std::filesystem::path(home) / ".cache");
  }
  if (target.has_parent_path()) out.push_back(target.parent_path());
  return out;
}

std::size_t sweep_stale_private_folders(const std::filesystem::path& target,
                                        std::chrono::seconds older_than) {
  // With the time at 10000 and `older_than` 3600 the cutoff is 6400: a folder changed at 6401
  // stays.
  const std::time_t cutoff = std::time(nullptr) - older_than.count();
  std::size_t removed = 0;
  for (const auto& parent : temp_folder_candidates(target)) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end;
         it.increment(ec)) {
      const auto& entry = *it;
      if (!is_private_folder_name(entry.path().filename().native())) continue;
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
          st.st_uid != ::geteuid() || st.st_mtime > cutoff)
        continue;
      // A folder whose lock cannot be had is in use (or its file system keeps no locks).
      platform::fs::UniqueFd lock(
          ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
      if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
      if (platform::fs::remove_tree_on_its_drive(entry.path(), true)) ++removed;
    }
  }
  return removed;
}

std::optional<PrivateFolder> PrivateFolder::make(const std::filesystem::path& parent) {
  std::string templ = (parent / (std::string(kPrefix) + "XXXXXX")).string();
  // mkdtemp writes the final name into `templ` itself, which the lines below rely on.
  if (::mkdtemp(templ.data()) == nullptr) return std::nullopt;
  PrivateFolder folder{std::filesystem::path(templ)};
  folder.lock_ = platform::fs::UniqueFd(
      ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (folder.lock_) ::flock(folder.lock_.get(), LOCK_EX | LOCK_NB);
  return folder;
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& o) noexcept {
  if (this != &o) {
    // The folder held so far goes first. The other path is then cleared, as its destructor would
    // otherwise remove the folder just taken over.
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
    lock_ = std::move(o.lock_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  remove();
}

void PrivateFolder::remove() noexcept {
  // An empty path means that no folder is owned: it was moved out, kept or already removed.
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  path_.clear();
  // Released after the removal, so that no sweep takes the folder while its tree is still going.
  lock_.reset();
}

}  // namespace orvane::self_update
