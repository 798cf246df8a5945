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

// The folders of a file moved away, innermost first, as far as they are empty now.
void remove_emptied_parents(const fs::path& dir, std::string_view relative) {
  fs::path p = fs::path(relative).parent_path();
  for (; !p.empty(); p = p.parent_path()) {
    if (::rmdir((dir / p).c_str()) != 0) break;
  }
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

  std::set<std::string> moving;
  for (const auto& m : plan.moves) moving.insert(m.from);
  for (const auto& rel : plan.stale) {
    struct stat st {};
    if (!moving.contains(rel) && ::lstat((dir / rel).c_str(), &st) == 0) {
      if (auto r = remove_file_with_retry(dir / rel);
          !r && r.error() != std::errc::no_such_file_or_directory) {
        return std::unexpected(failed_at(dir / rel, r.error()));
      }
    }
    sink.file_cleaned(rel);
  }
  remove_empty_dirs(dir, foreign);

  for (const auto& m : plan.moves) {
    const fs::path target = dir / m.file->path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(failed_at(target.parent_path(), ec));
    if (auto r = replace_file(dir / m.from, target); !r)
      return std::unexpected(failed_at(target, r.error()));
    if (auto s = settle(target, *m.file); !s) return s;
  }
  for (const auto& f : plan.files) {
    const fs::path target = dir / f.file->path;
    if (auto r = replace_file(part_path_of(target), target); !r)
      return std::unexpected(failed_at(target, r.error()));
    if (auto s = settle(target, *f.file); !s) return s;
  }
  for (const auto& m : plan.moves) remove_emptied_parents(dir, m.from);

  return flush_file_system(dir);
}

}  // namespace quarn
