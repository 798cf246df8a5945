#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::platform::fs {

// What a removal took away: entries that are not folders (files, links, the rest), and folders.
struct RemovalTally {
  std::uint64_t files = 0;
  std::uint64_t folders = 0;
};

// Where and why a removal stopped, with what it had removed by then.
struct RemovalStop {
  enum class Kind {
    failed,       // `where` could not be removed (or listed); `error` says why
    other_drive,  // `where` is another drive, or a folder mounted there: never entered
  };
  Kind kind = Kind::failed;
  std::filesystem::path where;
  int error = 0;
  RemovalTally removed;

  // "{where} could not be removed: {reason}." or "{where} is another drive or a folder mounted
  // there, which is never removed.", then what was removed before the removal stopped.
  std::string message() const;
};

// "Nothing was removed." or "{n} file(s) and {m} folder(s) were removed before it stopped."
std::string removed_before_stop(const RemovalTally& tally);

// Removes a folder with everything under it, or the file or link at the path (a link is removed
// itself, never what it points to), without leaving the folder's own drive: a folder below it on
// another device or mount (a drive, a bind mount) is never entered, and a path that is itself the
// top of a mount is not touched at all. Each folder is entered through a descriptor opened
// without following links, so a link put in place of a folder while the removal runs is
// unlinked, not walked. A missing path is success. By default the first failure stops the
// removal; with `keep_going`, failures are passed over so that as much goes as can, and the
// first is the answer (a mount met still stops everything at once).
std::expected<RemovalTally, RemovalStop> remove_tree_on_its_drive(const std::filesystem::path& path,
                                                                  bool keep_going = false);

}  // namespace orvane::platform::fs
