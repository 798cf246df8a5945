#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/resolver/package_index.hpp"
#include "kiv-core/semver/unity_version.hpp"
#include "kiv-core/semver/version_range.hpp"

namespace kiv {

// Who asked: absent for the project itself.
struct Requester {
  std::string name;
  std::string version;
};

// One range asked for one package.
struct Constraint {
  std::string target;
  std::shared_ptr<const VersionRange> range;
  std::optional<Requester> requester;
};

// "the project", or "name version".
std::string display_requester(const std::optional<Requester>& requester);
// "{requester} asks for `{range}`".
std::string display_constraint(const Constraint& c);

enum class LockPolicy : std::uint8_t {
  prefer,       // keep a locked version while it still fits
  upgrade,      // as prefer, except for the names in ResolveOptions::upgrade
  upgrade_all,  // ignore the lock when choosing (it still picks the repository)
  frozen,       // install exactly the lock
};

struct ResolveOptions {
  LockPolicy lock_policy = LockPolicy::prefer;
  std::set<std::string> upgrade;  // names whose lock is ignored under LockPolicy::upgrade
  bool allow_prerelease = false;
  std::set<std::string> prerelease_names;
  std::optional<UnityVersion> unity_version;
  bool allow_unity_mismatch = false;
  std::optional<PackageVersion> client_version;  // of the Pellix client
};

struct ResolvedPackage {
  std::string name;
  PackageVersion version;
  std::shared_ptr<const IndexedSource> source;
  std::shared_ptr<const ListedVersion> listed;
  // Each of the version's kivDependencies with the version chosen for it.
  OrderedMap<std::string> dependencies;
};

struct RepositoryChoice {
  std::string name;
  std::vector<std::string> repositories;

  friend bool operator==(const RepositoryChoice&, const RepositoryChoice&) = default;
};

struct ResolvedSet {
  std::vector<ResolvedPackage> packages;  // in the order first chosen, breadth first
  std::vector<std::string> warnings;
  std::vector<RepositoryChoice> repository_choices;

  const ResolvedPackage* find(std::string_view name) const;
};

// Chooses one version of every package the requests need, following each chosen version's
// kivDependencies. Failures are Resolution errors whose text names who asked for what.
std::expected<ResolvedSet, KivError> resolve_dependencies(
    const OrderedMap<DependencyRequest>& requests, const PackageIndex& index,
    const OrderedMap<LockedPackage>& lock, const ResolveOptions& options);

struct InstallDiff {
  std::vector<std::pair<std::string, std::string>> install;
  std::vector<std::pair<std::string, std::string>> unchanged;
  std::vector<std::string> remove;
};

// What installing a resolution changes in the project's Packages folder.
InstallDiff compare_with_installed(const UnityProject& project, const ResolvedSet& resolved,
                                   const OrderedMap<LockedPackage>& lock);
InstallDiff compare_with_installed(const ResolvedSet& resolved,
                                   const OrderedMap<LockedPackage>& lock,
                                   const UnityProject& project);

}  // namespace kiv
