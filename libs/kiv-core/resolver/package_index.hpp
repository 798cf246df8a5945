#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv-core/repo/listing.hpp"

namespace kiv {

// The listing one version came from, shared by every version of it.
struct IndexedSource {
  std::string url;  // what a lock entry's `repository` records
  bool is_builtin =
      false;  // the store's own registry; its packages are locked without a repository
};

struct Candidate {
  std::shared_ptr<const IndexedSource> source;
  std::shared_ptr<const ListedVersion> listed;
};

// The merged listings of one collection: sources in collection order, and for each package
// name every offered version, one listing after another. The records are shared, not copied.
struct PackageIndex {
  std::vector<std::shared_ptr<const IndexedSource>> sources;
  std::unordered_map<std::string, std::vector<Candidate>> packages;
};

}  // namespace kiv
