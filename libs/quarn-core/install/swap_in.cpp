#include "quarn-core/install/swap_in.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/unique_fd.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/verify/apply_file_permissions.hpp"

namespace quarn {

namespace {

namespace fs = std::filesystem;

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// A failure of the swap, with the file it met.
ContentError failed_at(const fs::path& path, std::error_code ec) {
  return ContentError::io(
      ec, fmt::format("{}: {}", path.string(), orvane::platform::os_error_text(ec)));
}

void remove_empty_dirs(const fs::path& dir, const ForeignFolders& foreign) {
  std::vector<fs::path> dirs;
  // Another install's folders are its own, empty or not.
  walk_install_tree(dir, foreign, [&](const TreeEntry& e) {
    if (fs::is_directory(e.status) && e.path != dir) dirs.push_back(e.path);
  });
  // Component by component, descending: a folder comes before its parent.
  std::sort(dirs.begin(), dirs.end(), std::greater<>());
  for (const auto& d : dirs) ::rmdir(d.c_str());
}

// The file now at `target` takes the permissions its manifest gives it.
std::expected<void, ContentError> settle(const fs::path& target, const ManifestFile& file) {
  if (!file.permissions) return {};
  return apply_file_permissions(target, *file.permissions);
}

}  // namespace

bool changes_anything(const SwapPlan& plan) {
  return !plan.stale.empty() || !plan.moves.empty() || !plan.files.empty();
}

std::expected<void, ContentError> flush_file_system(const fs::path& dir) {
  const orvane::platform::fs::UniqueFd fd(
      ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected(failed_at(dir, last_error()));
  if (::syncfs(fd.get()) != 0) return std::unexpected(failed_at(dir, last_error()));
  return {};
}

std::expected<void, ContentError> swap_in(const Installation& installation,
                                          const ForeignFolders& foreign, const SwapPlan& plan) {
  const fs::path& dir = installation.install_dir();
  ProgressSink& sink = installation.progress();

  // A stale file whose content a new file takes goes first to that file's part path, as a link
  // would have put it there: its folders are then emptied before they are removed, and a new
  // file that stands where one of them was finds its name free.
  for (const auto& m : plan.moves) {
    const fs::path part = part_path_of(dir / m.file->path);
    std::error_code ec;
    fs::create_directories(part.parent_path(), ec);
    if (ec) return std::unexpected(failed_at(part.parent_path(), ec));
    if (auto r = replace_file(dir / m.from, part); !r)
      return std::unexpected(failed_at(part, r.error()));
  }
  for (const auto& rel : plan.stale) {
    struct stat st {};
    if (::lstat((dir / rel).c_str(), &st) == 0) {
      if (auto r = remove_file_with_retry(dir / rel);
          !r && r.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(failed_at(dir / rel, r.error()));
      }
    }
    sink.file_cleaned(rel);
  }
  remove_empty_dirs(dir, foreign);

  auto put = [&](const ManifestFile& file) -> std::expected<void, ContentError> {
    const fs::path target = dir / file.path;
    if (auto r = replace_file(part_path_of(target), target); !r)
      return std::unexpected(failed_at(target, r.error()));
    return settle(target, file);
  };
  for (const auto& m : plan.moves) {
    if (auto p = put(*m.file); !p) return p;
  }
  for (const auto& f : plan.files) {
    if (auto p = put(*f.file); !p) return p;
  }

  return flush_file_system(dir);
}

}  // namespace quarn
