/*
 * Finds a package by name in the collected listings and returns the manifest of one release.
 * Candidates that are not yanked are ranked by version to choose the release, then the full list
 * is walked again in index order to fetch its manifest.
 */
#include "unity/template_lookup.hpp"

#include <algorithm>
#include <vector>

#include "kiv-core/repo/collect_listings.hpp"
#include "kiv/listings.hpp"

namespace orvane::unity {

std::expected<std::optional<::kiv::PackageManifest>, std::string> template_manifest(
    const std::shared_ptr<AppState>& state, std::string_view name) {
  auto kiv_state = kiv::kiv_state_with_listings(state, false);
  if (!kiv_state) return std::unexpected(kiv_state.error());
  const auto collected = ::kiv::collect_listings(kiv_state->context, {});
  const auto found = collected.index.packages.find(std::string(name));
  if (found == collected.index.packages.end()) return std::nullopt;
  std::vector<const ::kiv::Candidate*> offered;
  for (const auto& c : found->second) {
    if (!c.listed->yanked) offered.push_back(&c);
  }
  if (offered.empty()) return std::nullopt;
  // Puts the newest version first; the sort is stable, so entries of equal version keep their
  // index order.
  std::stable_sort(offered.begin(), offered.end(), [](const auto* a, const auto* b) {
    return a->listed->version > b->listed->version;
  });
  // Stands when only pre-releases are offered. With 2.0.0-beta and 1.9.0 the loop picks 1.9.0.
  const ::kiv::Candidate* release = offered.front();
  for (const auto* c : offered) {
    if (!::kiv::is_prerelease(c->listed->version)) {
      release = c;
      break;
    }
  }
  // The first entry of that version in index order gives the manifest.
  for (const auto& c : found->second) {
    if (c.listed->version == release->listed->version) return c.listed->manifest();
  }
  return std::nullopt;
}

}  // namespace orvane::unity
