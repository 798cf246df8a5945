#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "platform/fs/work_under_way.hpp"

namespace kiv {

// The record of the package change under way, in the staging folder Packages/.kiv.
inline constexpr std::string_view kChangeRecordName = "under-way.json";

// A package folder that a change moves aside: `aside` is its name in the staging folder, `from`
// the version the lock held, `to` the version that replaces it, or empty when it is removed.
orvane::platform::fs::WorkUnderWay package_set_aside(std::string name, std::string from,
                                                     std::string to, std::string aside);

// The record of one change, written and flushed before the first folder it names moves, and
// dropped when the change ends unless something it names was left aside.
class ChangeRecord {
 public:
  explicit ChangeRecord(std::filesystem::path staging);
  ~ChangeRecord();
  ChangeRecord(const ChangeRecord&) = delete;
  ChangeRecord& operator=(const ChangeRecord&) = delete;

  // Adds entries and writes the whole record; nothing is written for none.
  std::expected<void, KivError> add(std::vector<orvane::platform::fs::WorkUnderWay> entries);
  // A folder could not be put back: the record stays for the next change to finish.
  void keep() { keep_ = true; }
  // The change has ended: the record goes, unless kept.
  void end();

 private:
  std::filesystem::path staging_;
  std::vector<orvane::platform::fs::WorkUnderWay> entries_;
  bool keep_ = false;
};

// Ends what a stopped change left aside, as its record says: a folder set aside for removal
// goes; one set aside for a replacement comes back when nothing took its place, and goes
// otherwise (a "replaced-" backup of a folder kiv did not install only ever comes back). Then
// the record goes. Entries that name no package or no folder of the staging folder's own kinds,
// and a record that does not read, change nothing.
void finish_stopped_change(const UnityProject& project, const std::filesystem::path& staging);

}  // namespace kiv
