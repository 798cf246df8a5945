#pragma once

#include <string>

#include "manifest/semantic_version.hpp"

namespace orvane::manifest {

// The package's own description; its version is the launcher's current version everywhere.
struct PackageIdentity {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

}  // namespace orvane::manifest
