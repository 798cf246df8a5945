#pragma once

#include <string>
#include <vector>

#include "kiv-core/repo/context.hpp"
#include "kiv-core/repo/listing_fetch.hpp"
#include "kiv-core/resolver/package_index.hpp"

namespace kiv {

struct CollectedListings {
  PackageIndex index;
  std::vector<FetchedListing> listings;  // those that succeeded, in source order, without warnings
  std::vector<std::string> warnings;
};

// Every listing source fetched side by side through the cache and merged into one index. A
// source that fails costs a warning; the collection itself never fails.
CollectedListings collect_listings(const KivContext& context,
                                   const std::vector<std::string>& extra_urls);

PackageIndex index_listings(const std::vector<FetchedListing>& listings);

}  // namespace kiv
