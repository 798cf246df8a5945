#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/listing_fetch.hpp"
#include "kiv-core/resolver/resolver.hpp"

namespace kiv {

// What a project should hold, worked out before anything in it changes.
struct InstallPlan {
  ResolvedSet resolution;
  // The repositories that supply at least one resolved package, in collection order, with the
  // ETag of the listing used: what the lock records as resolvedAgainst.
  OrderedMap<std::optional<std::string>> repositories;
  // The collection's warnings, the resolver's, then one per package several repositories offer.
  std::vector<std::string> warnings;
  // Every resolved package whose source is not approved, in resolution order.
  std::vector<UnapprovedSource> unapproved;
  // The collected listings, with each repository's URL and request headers.
  std::vector<FetchedListing> listings;
};

// Collects the listings, resolves the manifest's requests against them and the lock, for the
// project's Unity version unless the options carry one. Changes nothing in the project.
std::expected<InstallPlan, KivError> resolve_project_install(const KivContext& context,
                                                             const UnityProject& project,
                                                             const ProjectManifest& manifest,
                                                             ResolveOptions options);

// The plan's steps after the listings are in, for callers that hold a collection already.
std::expected<InstallPlan, KivError> plan_from_listings(const KivContext& context,
                                                        const UnityProject& project,
                                                        const ProjectManifest& manifest,
                                                        ResolveOptions options,
                                                        CollectedListings collected);

// What installing the plan would change, read from the project without touching it: the planned
// packages whose Packages/<name>/package.json is missing or at another version (`install`), those
// already there at the planned version (`unchanged`), and the locked names the plan drops
// (`remove`). Reads only those package.json files.
InstallDiff preview_install_plan(const InstallPlan& plan, const UnityProject& project,
                                 const ProjectManifest& manifest);

}  // namespace kiv
