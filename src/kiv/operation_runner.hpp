#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/resolver/resolver.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv/approvals.hpp"
#include "kiv/kiv_state.hpp"
#include "platform/json/value.hpp"
#include "platform/runtime/blocking_job.hpp"

namespace orvane::kiv {

// How far a project operation lets locked versions move.
struct UpgradePolicy {
  enum class Kind : std::uint8_t {
    keep,         // locked versions stay while they still satisfy the requests
    upgrade,      // the names below may move to newer versions
    upgrade_all,  // every package may
    reinstall,    // as keep; the repair has set the package folders aside, so all come again
  };
  Kind kind = Kind::keep;
  std::set<std::string> names;

  static UpgradePolicy keep() { return {}; }
  static UpgradePolicy upgrade(std::string name) { return {Kind::upgrade, {std::move(name)}}; }
  static UpgradePolicy upgrade_all() { return {Kind::upgrade_all, {}}; }
  static UpgradePolicy reinstall() { return {Kind::reinstall, {}}; }
};

// What a project operation hands the resolver.
struct InstallOptions {
  UpgradePolicy policy;
  std::optional<::kiv::PackageVersion> pellix_version;
  std::set<std::string> prerelease_names;
  // None: the resolver reads ProjectSettings/ProjectVersion.txt.
  std::optional<::kiv::UnityVersion> unity;
  bool allow_prereleases = false;
  // Always false here: a package that needs a newer Unity fails the resolution.
  bool allow_unity_mismatch = false;
};

InstallOptions new_install_options(const KivState& state, UpgradePolicy policy);
::kiv::ResolveOptions to_resolve_options(const InstallOptions& options);

// The lock entry a caller replaced before resolving, put back before installing (none: the lock
// had no entry of that name).
struct LockRestore {
  std::string name;
  std::optional<::kiv::LockedPackage> previous;
};

using NamedVersions = std::vector<std::pair<std::string, std::string>>;

// The answers of a project change. The runner gives the first and the last; the change itself
// makes chooseRepository.
struct NeedsApproval {
  std::vector<ApprovalRow> items;
  NamedVersions install;
};
struct ChooseRepository {
  std::string name;
  std::vector<std::string> repositories;
};
struct Applied {
  NamedVersions installed;
  std::vector<std::string> removed;
  std::size_t unchanged = 0;
  NamedVersions upm_set;
  std::vector<std::string> upm_removed;
  std::vector<std::string> legacy_removed;
  std::vector<std::string> warnings;
};
using ChangeOutcome = std::variant<NeedsApproval, ChooseRepository, Applied>;
platform::json::Value to_json(const ChangeOutcome& outcome);

// Runs a project operation's work as a job of the runtime's blocking pool and waits for it: the
// work's answer, or the runtime's text for a job that threw or never ran. The core's work is
// synchronous (its concurrent downloads run on threads of its own), so the job needs no runtime
// of its own.
template <class F>
auto run_blocking_operation(platform::runtime::Runtime& runtime, F work)
    -> std::expected<std::invoke_result_t<F&>, std::string> {
  return platform::runtime::run_blocking_job(runtime, std::move(work));
}

// A step run on the job's thread once the plan is approved, right before the install; an error
// ends the operation there.
using BeforeInstall = std::function<std::expected<void, std::string>()>;

// First brings back, or clears, what a repair of the project stopped half-way left aside (fails
// naming a folder that cannot come back). Then resolves; when sources still need approval
// answers NeedsApproval and writes nothing more; else puts the LockRestore back, runs
// `before_install`, installs (both manifests written at the end) and answers Applied. `listings`,
// when the caller has collected the manifest's repositories already, are resolved against
// instead of collecting them again.
std::expected<ChangeOutcome, std::string> run_project_operation(
    platform::runtime::Runtime& runtime, InstallOptions options, ::kiv::ProjectManifest manifest,
    std::optional<LockRestore> restore, const KivState& state, const ::kiv::UnityProject& project,
    std::optional<::kiv::CollectedListings> listings = std::nullopt,
    BeforeInstall before_install = {});

}  // namespace orvane::kiv
