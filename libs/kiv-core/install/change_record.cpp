/*
 * Keeps a file in the staging folder that names the package folders a change moves aside, and uses
 * it to settle a change that stopped midway. ChangeRecord gathers entries and rewrites the file on
 * every add; end, which the destructor also calls, deletes it unless keep was called.
 * finish_stopped_change has to run before the staging folder is swept, since the sweep deletes the
 * "old-" folders that it may still put back.
 */
#include "kiv-core/install/change_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "kiv-core/fs/atomic_file.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/install/install_transaction.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "platform/fs/bounded_read.hpp"
#include "platform/fs/file_io.hpp"

namespace kiv {

namespace fs = std::filesystem;
namespace pfs = orvane::platform::fs;
using pfs::WorkUnderWay;

namespace {

fs::path record_path(const fs::path& staging) {
  return staging / kChangeRecordName;
}

void drop_record(const fs::path& staging) {
  if (::unlink(record_path(staging).c_str()) == 0) pfs::sync_dir(staging);
}

bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the link itself, so a dangling link counts as present and no folder is moved onto
// it.
bool is_absent(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) != 0 && errno == ENOENT;
}

// The folder an entry names in the staging folder: a plain name of one of the kinds a change
// makes there, so that a record changed by hand can reach nothing else.
std::optional<fs::path> aside_of(const fs::path& staging, const WorkUnderWay& e) {
  const std::string name = e.aside.native();
  if (e.aside.has_parent_path() || name.empty() || name == "." || name == "..") return {};
  if (!name.starts_with(kOldPrefix) && !name.starts_with(kReplacedPrefix)) return {};
  return staging / e.aside;
}

}  // namespace

WorkUnderWay package_set_aside(std::string name, std::string from, std::string to,
                               std::string aside) {
  // The stage written here is not read back by finish_stopped_change, which judges by the folders
  // on the disk.
  return WorkUnderWay{WorkUnderWay::Operation::package_change,
                      std::move(name),
                      std::move(from),
                      std::move(to),
                      fs::path(std::move(aside)),
                      WorkUnderWay::Stage::begun,
                      {}};
}

ChangeRecord::ChangeRecord(fs::path staging) : staging_(std::move(staging)) {}

ChangeRecord::~ChangeRecord() {
  end();
}

void ChangeRecord::end() {
  // Without entries this object has written no record. Clearing them below makes the destructor's
  // call after an explicit end do nothing.
  if (!entries_.empty() && !keep_) drop_record(staging_);
  entries_.clear();
}

std::expected<void, KivError> ChangeRecord::add(std::vector<WorkUnderWay> entries) {
  if (entries.empty()) return {};
  // The file is replaced as a whole, so earlier entries are written again: a later add for one
  // legacy package keeps the swaps on record.
  for (auto& e : entries) entries_.push_back(std::move(e));
  // Flushed with its folder before it returns.
  return write_file_atomic(record_path(staging_), pfs::work_record_text(entries_));
}

void finish_stopped_change(const UnityProject& project, const fs::path& staging) {
  auto text = pfs::read_bounded(record_path(staging), pfs::kMaxWorkRecordBytes);
  if (!text) {
    if (text.error().kind != pfs::BoundedReadError::Kind::os || text.error().os_error != ENOENT) {
      drop_record(staging);
    }
    return;
  }
  auto entries = pfs::read_work_record_text(*text);
  if (entries) {
    bool moved = false;
    for (const auto& e : *entries) {
      if (e.operation != WorkUnderWay::Operation::package_change ||
          !is_safe_package_name(e.subject))
        continue;
      const auto aside = aside_of(staging, e);
      if (!aside || !is_folder(*aside)) continue;
      const fs::path target = package_dir(project, e.subject);
      // An entry from 1.0.0 to 1.2.0 with nothing at the target takes this branch. With `to`
      // empty, or with something at the target, an "old-" folder is deleted and a "replaced-" one
      // stays where it is.
      if (!e.to.empty() && is_absent(target)) {
        // Stopped between its two renames: the old folder is the one the lock still names.
        if (rename_retrying(*aside, target)) moved = true;
      } else if (!e.aside.native().starts_with(kReplacedPrefix)) {
        (void)remove_path_retrying(*aside);
      }
    }
    // One flush covers all the renames back, and it comes before the record that could repeat them
    // is dropped.
    if (moved) pfs::sync_dir(packages_dir(project));
  }
  drop_record(staging);
}

}  // namespace kiv
