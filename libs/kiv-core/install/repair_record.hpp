#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/project/unity_project.hpp"

namespace kiv {

// A repair sets each package folder aside in the staging folder under this prefix and the
// package's name, and keeps its record there, under a name no package's folder can take.
inline constexpr std::string_view kRepairPrefix = "repair-";
inline constexpr std::string_view kRepairRecordName = "repair.json";

// Writes, and flushes with its folder and that folder's name, the record of a repair about to move
// the folders of these packages aside: each with the identity of what is at Packages/<name> now
// (the folder, or a link itself), which the folder keeps when it moves. Nothing is written for
// none. Fails when a folder cannot be looked at or the record cannot be written; nothing has moved
// then.
std::expected<void, KivError> record_repair(const UnityProject& project,
                                            const std::vector<std::string>& names);

// The repair has ended with its folders back, or cleared behind their new copies: its record goes.
void drop_repair_record(const UnityProject& project);

// Ends what a repair stopped half-way left aside, as its record says and where the disk agrees:
// a set-aside folder still the one the repair moved (by identity) comes back where its package
// folder is missing, and goes where a whole new copy of the package took its place or where the
// project's lock no longer names the package (the repair's install dropped it); anything
// else at a set-aside name, or a package folder that is not that package's, is left alone. Then
// the record goes. A folder that cannot come back keeps the record for the next change, and the
// error names it. A record that does not read changes nothing and goes.
std::expected<void, KivError> finish_stopped_repair(const UnityProject& project);

}  // namespace kiv
