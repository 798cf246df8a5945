#include "quarn-core/install/swap_in.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>

#include <fmt/format.h>

#include "platform/error/context_error.hpp"
#include "platform/fs/file_flush.hpp"
#include "quarn-core/assemble/chunk_io.hpp"
#include "quarn-core/fs/remove_file_with_retry.hpp"
#include "quarn-core/install/install_run.hpp"
#include "quarn-core/install/tree_walk.hpp"
#include "quarn-core/verify/apply_file_permissions.hpp"

namespace quarn {

namespace {

namespace fs = std::filesystem;

// A failure of the swap, with the file it met.
ContentError failed_at(const fs::path& path, std::error_code ec) {
  return ContentError::io(
      ec, fmt::format("{}: {}", path.string(), orvane::platform::os_error_text(ec)));
}

// Answers the folders it removed.
std::vector<fs::path> remove_empty_dirs(const fs::path& dir, const ForeignFolders& foreign) {
  std::vector<fs::path> dirs;
  // Another install's folders are its own, empty or not.
  walk_install_tree(dir, foreign, [&](const TreeEntry& e) {
    if (fs::is_directory(e.status) && e.path != dir) dirs.push_back(e.path);
  });
  // Component by component, descending: a folder comes before its parent.
  std::sort(dirs.begin(), dirs.end(), std::greater<>());
  std::vector<fs::path> removed;
  for (const auto& d : dirs) {
    if (::rmdir(d.c_str()) == 0) removed.push_back(d);
  }
  return removed;
}

// `dir` and every folder between it and the file at `rel`.
void add_folders_to(std::set<fs::path>& out, const fs::path& dir, const fs::path& rel) {
  fs::path at = dir;
  out.insert(at);
  const fs::path normal = rel.lexically_normal();
  for (auto it = normal.begin(); it != normal.end(); ++it) {
    if (std::next(it) == normal.end()) break;
    if (it->empty() || *it == ".") continue;
    at /= *it;
    out.insert(at);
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

std::set<fs::path> folders_of(const fs::path& dir, const SwapPlan& plan) {
  std::set<fs::path> out;
  for (const auto& m : plan.moves) {
    add_folders_to(out, dir, m.from);
    add_folders_to(out, dir, m.file->path);
  }
  for (const auto& rel : plan.stale) add_folders_to(out, dir, rel);
  for (const auto& f : plan.files) add_folders_to(out, dir, f.file->path);
  return out;
}

std::expected<void, ContentError> flush_folders(const std::set<fs::path>& folders) {
  // Deepest first, so that the first failure told is the deepest folder's. All are waited for
  // before anything names them, so their order on the disk does not matter, and they go
  // together: each mostly waits for the disk's cache flush, which they then share.
  const std::vector<fs::path> dirs(folders.rbegin(), folders.rend());
  for (const auto& [i, ec] : orvane::platform::fs::flush_all_folders(dirs, kFlushJobs)) {
    // Gone, or a file now where the folder was.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) continue;
    return std::unexpected(
        ContentError::io(ec, fmt::format("{}: flushing the folder to the disk failed: {}",
                                         dirs[i].string(), orvane::platform::os_error_text(ec))));
  }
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
  std::set<fs::path> changed = folders_of(dir, plan);
  for (const auto& gone : remove_empty_dirs(dir, foreign)) changed.insert(gone.parent_path());
  // The install folder's own name, which a first install made.
  changed.insert(dir.parent_path());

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

  return flush_folders(changed);
}

}  // namespace quarn
