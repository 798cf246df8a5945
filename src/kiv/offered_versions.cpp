/*
 * Looks one package up in an index that is already built and tells which repositories list it, or
 * which of its versions to offer. Both lookups take the exact name, walk its candidates in stored
 * order and change nothing in the index.
 */
#include "kiv/offered_versions.hpp"

#include <algorithm>

#include "kiv-core/repo/kiv_home.hpp"

namespace orvane::kiv {

std::vector<std::string> repositories_offering(const ::kiv::PackageIndex& index,
                                               std::string_view name) {
  std::vector<std::string> out;
  const auto found = index.packages.find(std::string(name));
  if (found == index.packages.end()) return out;
  for (const auto& c : found->second) {
    // Yanked versions count here too, so a URL can be listed although newest_offered finds nothing
    // to offer from it.
    if (std::find(out.begin(), out.end(), c.source->url) == out.end()) out.push_back(c.source->url);
  }
  return out;
}

// The result points into `index` and must not outlive it. It is null for an unknown name, or when
// each candidate is yanked or comes from another repository.
const ::kiv::Candidate* newest_offered(const ::kiv::PackageIndex& index, std::string_view name,
                                       const std::optional<std::string>& repository,
                                       bool prefer_stable) {
  const auto found = index.packages.find(std::string(name));
  if (found == index.packages.end()) return nullptr;
  const ::kiv::Candidate* greatest = nullptr;
  const ::kiv::Candidate* stable = nullptr;
  for (const auto& c : found->second) {
    if (c.listed->yanked) continue;
    if (repository && !::kiv::is_same_text(c.source->url, *repository)) continue;
    if (greatest == nullptr || c.listed->version >= greatest->listed->version) greatest = &c;
    if (!::kiv::is_prerelease(c.listed->version) &&
        (stable == nullptr || c.listed->version >= stable->listed->version))
      stable = &c;
  }
  // With 1.2.0 and 2.0.0-beta listed, `prefer_stable` gives 1.2.0 and its absence 2.0.0-beta.
  return prefer_stable && stable != nullptr ? stable : greatest;
}

}  // namespace orvane::kiv
