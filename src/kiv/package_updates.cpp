/*
 * Compares what a project has locked with what an index lists, and reports the requested packages
 * for which something newer exists. Each request is judged alone, in one pass over its candidates,
 * and the rows then turn into JSON with null for a version that is not known.
 */
#include "kiv/package_updates.hpp"

#include "kiv/json_values.hpp"

#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/resolver/package_index.hpp"
#include "kiv-core/semver/version_range.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

// The later one wins among equals, so `>=` replaces.
void keep_greatest(const ::kiv::PackageVersion*& best, const ::kiv::PackageVersion& v) {
  // `best` points at the version inside the index, not at a copy, so the index must stay unchanged
  // until the text is read out.
  if (best == nullptr || v >= *best) best = &v;
}

}  // namespace

json::Value to_json(const PackageUpdate& update) {
  json::Value out = json::Value::object();
  out.set("name", update.name);
  out.set("installed", optional_text(update.installed));
  out.set("wanted", optional_text(update.wanted));
  out.set("latest", optional_text(update.latest));
  return out;
}

json::Value to_json(const std::vector<PackageUpdate>& updates) {
  json::Value out = json::Value::array();
  for (const auto& u : updates) out.push(to_json(u));
  return out;
}

std::vector<PackageUpdate> find_package_updates(const ::kiv::PackageIndex& index,
                                                const ::kiv::ProjectManifest& manifest,
                                                bool include_prereleases) {
  std::vector<PackageUpdate> out;
  for (const auto& [name, request] : manifest.dependencies) {
    std::optional<::kiv::PackageVersion> installed;
    // With no lock, or a locked text that is not a version, `installed` stays empty and any
    // candidate kept below counts as newer.
    if (const auto* lock = manifest.locked.find(name))
      installed = ::kiv::parse_version(lock->version);
    // A request that does not parse as a range leaves `wanted` empty, but `latest` is still looked
    // for.
    const auto range = ::kiv::parse_range(request.version);
    const auto found = index.packages.find(name);
    if (found == index.packages.end()) continue;
    const ::kiv::PackageVersion* wanted = nullptr;
    const ::kiv::PackageVersion* latest = nullptr;
    for (const auto& candidate : found->second) {
      if (candidate.listed->yanked) continue;
      const auto& v = candidate.listed->version;
      if (range && ::kiv::range_matches(*range, v, include_prereleases)) keep_greatest(wanted, v);
      if (include_prereleases || !::kiv::is_prerelease(v)) keep_greatest(latest, v);
    }
    const auto newer = [&](const ::kiv::PackageVersion* v) {
      return v != nullptr && (!installed || *v > *installed);
    };
    // One newer version is enough for a row, which then carries both. With 1.3.0 installed, a
    // range that admits only 1.x, and 1.3.0 and 2.0.0 listed, `wanted` is 1.3.0 and `latest`
    // 2.0.0. If 1.3.0 were the greatest listed, there would be no row.
    if (!newer(wanted) && !newer(latest)) continue;
    PackageUpdate update{name, std::nullopt, std::nullopt, std::nullopt};
    if (installed) update.installed = installed->text;
    if (wanted) update.wanted = wanted->text;
    if (latest) update.latest = latest->text;
    out.push_back(std::move(update));
  }
  return out;
}

}  // namespace orvane::kiv
