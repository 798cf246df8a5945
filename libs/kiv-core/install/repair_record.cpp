#include "kiv-core/install/repair_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/install/install_transaction.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/project/embedded_packages.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/file_io.hpp"
#include "platform/fs/work_under_way.hpp"

namespace kiv {

namespace fs = std::filesystem;
namespace pfs = orvane::platform::fs;
using pfs::FolderIdentity;
using pfs::WorkUnderWay;

namespace {

fs::path staging_of(const UnityProject& project) {
  return packages_dir(project) / kStagingFolder;
}

// What is at `path` itself, a link not followed: a rename keeps it.
std::optional<FolderIdentity> entry_identity(const fs::path& path, int& err) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

// The package whose folder an entry set aside: a plain "repair-<name>" of a usable name, so that
// a record changed by hand reaches nothing else.
std::optional<std::string> repaired_package(const WorkUnderWay& e) {
  if (e.operation != WorkUnderWay::Operation::repair || !e.aside_identity) return std::nullopt;
  const std::string aside = e.aside.native();
  if (e.aside.has_parent_path() || !aside.starts_with(kRepairPrefix)) return std::nullopt;
  std::string name = aside.substr(kRepairPrefix.size());
  if (!is_safe_package_name(name)) return std::nullopt;
  return name;
}

// A package folder that a stopped install put in place: whole, since it was staged in full
// before its rename, and naming its package.
bool holds_package(const UnityProject& project, const std::string& name) {
  const auto m = read_embedded_package(project, name);
  return m && m->name == name;
}

}  // namespace

std::expected<void, KivError> record_repair(const UnityProject& project,
                                            const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::vector<WorkUnderWay> entries;
  for (const auto& name : names) {
    const fs::path folder = package_dir(project, name);
    int err = 0;
    const auto identity = entry_identity(folder, err);
    if (!identity) return std::unexpected(io_error(folder, err));
    const std::string at = "Packages/" + name;
    entries.push_back(WorkUnderWay{WorkUnderWay::Operation::repair,
                                   project.root.string(),
                                   at,
                                   at,
                                   fs::path(std::string(kRepairPrefix) + name),
                                   WorkUnderWay::Stage::begun,
                                   {},
                                   identity});
  }
  if (auto written = write_file_atomic(staging_of(project) / kRepairRecordName,
                                       pfs::work_record_text(entries));
      !written)
    return written;
  // The staging folder may be new: its name in Packages goes to the disk with the record.
  const fs::path packages = packages_dir(project);
  if (!pfs::sync_dir(packages)) return std::unexpected(io_error(packages, errno));
  return {};
}

void drop_repair_record(const UnityProject& project) {
  const fs::path staging = staging_of(project);
  if (::unlink((staging / kRepairRecordName).c_str()) == 0) pfs::sync_dir(staging);
}

std::expected<void, KivError> finish_stopped_repair(const UnityProject& project) {
  const fs::path staging = staging_of(project);
  struct stat st {};
  // A staging folder that is a link leads out of the project: nothing of ours is there.
  if (::lstat(staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  auto text = pfs::read_bounded(staging / kRepairRecordName, pfs::kMaxWorkRecordBytes);
  if (!text) {
    if (text.error().kind != pfs::BoundedReadError::Kind::os || text.error().os_error != ENOENT)
      drop_repair_record(project);
    return {};
  }
  auto entries = pfs::read_work_record_text(*text);
  // A lock that no longer names a package is the one the repair's own install wrote, having
  // dropped it: its old copy goes rather than comes back.
  const auto lock = load_project_manifest(project);
  std::optional<KivError> kept;
  bool moved = false;
  if (entries) {
    for (const auto& e : *entries) {
      const auto name = repaired_package(e);
      if (!name) continue;
      const fs::path aside = staging / e.aside;
      int err = 0;
      if (entry_identity(aside, err) != e.aside_identity) continue;
      const fs::path folder = package_dir(project, *name);
      if (entry_identity(folder, err)) {
        if (holds_package(project, *name)) (void)remove_path_retrying(aside);
      } else if (err != ENOENT) {
        kept = io_error(folder, err);
      } else if (lock && !lock->locked.contains(*name)) {
        (void)remove_path_retrying(aside);
      } else if (auto back = rename_retrying(aside, folder); !back) {
        kept = std::move(back.error());
      } else {
        moved = true;
      }
    }
  }
  if (moved) pfs::sync_dir(packages_dir(project));
  if (kept) return std::unexpected(std::move(*kept));
  drop_repair_record(project);
  return {};
}

}  // namespace kiv
