#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"

namespace kiv {
struct PackageIndex;
struct ProjectManifest;
}  // namespace kiv

namespace orvane::kiv {

// A requested package of a project that a listing offers a newer version of.
struct PackageUpdate {
  std::string name;
  std::optional<std::string> installed;  // the locked version, when it is a strict version
  std::optional<std::string> wanted;     // the newest listed within the requested range
  std::optional<std::string> latest;     // the newest listed at all

  bool operator==(const PackageUpdate&) const = default;
};
platform::json::Value to_json(const PackageUpdate& update);
platform::json::Value to_json(const std::vector<PackageUpdate>& updates);

// In the order of the manifest's requests; yanked versions never count, and prereleases count
// for `latest` only when asked for.
std::vector<PackageUpdate> find_package_updates(const ::kiv::PackageIndex& index,
                                                const ::kiv::ProjectManifest& manifest,
                                                bool include_prereleases);

}  // namespace orvane::kiv
