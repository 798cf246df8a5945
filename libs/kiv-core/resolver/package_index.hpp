#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/semver/package_version.hpp"

namespace kiv {

// A configured package source, as far as resolution needs it.
struct Repository {
  std::string identifier;  // what a lock entry's `repository` records
  bool built_in = false;   // the store's own registry; its packages are locked without a repository
};

// One version of a package as a repository lists it.
struct ListedVersion {
  PackageVersion version;
  PackageManifest manifest;
  bool yanked = false;
  std::optional<std::string> yanked_reason;
};

struct Candidate {
  std::shared_ptr<const Repository> repository;
  std::shared_ptr<const ListedVersion> listed;
};

// What the repository listings offer: repositories in configured order, and for each package
// name its candidates, one repository after another. The records are shared, not copied.
struct PackageIndex {
  std::vector<std::shared_ptr<const Repository>> repositories;
  std::unordered_map<std::string, std::vector<Candidate>> packages;
};

}  // namespace kiv
