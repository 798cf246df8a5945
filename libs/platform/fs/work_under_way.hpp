#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/folder_identity.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::platform::fs {

// A change to a user's folder that has begun and not yet ended: an update, a repair or a
// roll-back of a game's files, a move of its folder, a change of a project's packages. It is
// written, and flushed, before the change's first step and dropped once the change has ended, so
// that the next run can finish or undo what a run stopped half-way left. A reader acts on it only
// where the disk bears it out.
struct WorkUnderWay {
  enum class Operation { update, repair, roll_back, move, package_change };
  enum class Stage {
    begun,   // what the change replaces is still the one that counts
    placed,  // what replaces it is in place; only the old one's removal is left
  };
  Operation operation = Operation::update;
  std::string subject;  // what changes: an app id, a package name
  std::string from;     // what it held or where it was (a version, a folder); empty: nothing
  std::string to;       // what takes its place or where it goes; empty: it goes away
  // Where the old one waits while the change runs (relative to the folder that holds the
  // record, or absolute); empty: nowhere.
  std::filesystem::path aside;
  Stage stage = Stage::begun;
  // Folders the change made on the way to `to`, none of which was there before it, innermost
  // first: undoing the change takes back each that is still that folder by identity and empty.
  struct MadeFolder {
    std::filesystem::path path;
    FolderIdentity identity;

    bool operator==(const MadeFolder&) const = default;
  };
  std::vector<MadeFolder> made;
  // What waits at `aside`, by identity, when the change names it: a reader touches the folder
  // there only while it is still that one.
  std::optional<FolderIdentity> aside_identity = std::nullopt;

  bool operator==(const WorkUnderWay&) const = default;
};

// {"operation": "package change", "subject": ..., "from": ..., "to": ..., "aside": ...,
// "stage": "begun", "made": [{"path": ..., "device": ..., "inode": ...}],
// "asideIdentity": {"device": ..., "inode": ...}}; "aside", "made" and "asideIdentity" only when
// there are some. The operations are "update", "repair", "roll-back", "move" and "package change".
json::Value work_to_json(const WorkUnderWay& work);
std::expected<WorkUnderWay, json::JsonError> work_from_json(const json::Value& v);

// A file that holds the record of one change: {"underWay": [...]}, each entry as above.
inline constexpr std::size_t kMaxWorkEntries = 4096;
// Entries of a few hundred bytes each.
inline constexpr std::uint64_t kMaxWorkRecordBytes = 2u << 20;

std::string work_record_text(const std::vector<WorkUnderWay>& entries);
// The entries of a record file's text; refused when it holds more than kMaxWorkEntries, or more
// values than that many entries take.
std::expected<std::vector<WorkUnderWay>, json::JsonError> read_work_record_text(
    std::string_view text);

}  // namespace orvane::platform::fs
