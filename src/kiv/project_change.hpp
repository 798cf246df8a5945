#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/resolver/package_index.hpp"
#include "platform/json/json_error.hpp"
#include "platform/json/value.hpp"

namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// What a project change does, as the interface sends it: an object tagged by "kind".
struct AddOp {
  std::string name;
  std::optional<std::string> range;
  std::optional<std::string> repository;
  bool prerelease = false;
  bool alongside_vcc = false;
};
struct RemoveOp {
  std::string name;
};
struct UpgradeOp {
  std::optional<std::string> name;  // none: every package
};
struct ResolveOp {};
struct RepairOp {};
using ChangeOp = std::variant<AddOp, RemoveOp, UpgradeOp, ResolveOp, RepairOp>;

std::expected<ChangeOp, platform::json::JsonError> read_change_op(const platform::json::Value& v);

// The range an add without one requests: the newest version offered that is not yanked (from
// the pinned repository when there is one), a pre-release only when allowed or when nothing
// else is offered; "^" before it unless it is a pre-release or its major number is 0.
std::optional<std::string> pick_add_version(const ::kiv::PackageIndex& index, std::string_view name,
                                            bool allow_prerelease,
                                            const std::optional<std::string>& repository);

// Package folders moved aside for a repair: (Packages/<name>, Packages/.kiv/repair-<name>).
using SetAside = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;

// Moves the folder of every locked package into Packages/.kiv/repair-<name>, in lock order, once
// the repair's record names them all. A Packages/.kiv that is not a folder (a link or a file) is
// refused before anything moves; a folder that cannot be moved brings back those moved before
// it.
std::expected<SetAside, std::string> set_aside_for_repair(const ::kiv::UnityProject& project,
                                                          const ::kiv::ProjectManifest& manifest);

// Moves each set-aside folder back unless a new package folder took its place: false when one
// stays aside with no folder in its place (the repair's record is then kept for the next change).
bool restore_set_aside(const SetAside& pairs);

// Removes the set-aside folders once the repair has put new ones in place, each with the one
// guarded removal: a link goes as a link, and a folder with a drive or a bind mount inside stays
// whole. Ignores every failure.
void clear_set_aside(const SetAside& pairs);

void kiv_project_change_command(commands::Call& call);

}  // namespace orvane::kiv
