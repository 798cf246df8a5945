#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "kiv/kiv_state.hpp"
#include "platform/json/value.hpp"

namespace kiv {
struct Approvals;
}

namespace orvane::kiv {

// The state for a command that shows listings: offline (the cache only) when the built-in
// registry's listing is cached and no refresh was asked.
std::expected<KivState, std::string> kiv_state_with_listings(const std::shared_ptr<AppState>& state,
                                                             bool refresh);

// <kiv home>/cache/listings/<key>.json: the file the listing fetches keep a URL's listing in.
std::filesystem::path listing_cache_file(const std::filesystem::path& home, std::string_view url);

// The warnings a collection gives, without the notes that a cached listing was read by choice.
std::vector<std::string> without_offline_notes(std::vector<std::string> warnings);

// The trust facts of one offered version.
::kiv::ResolvedPackage trust_subject(std::string_view name, const ::kiv::Candidate& candidate);
::kiv::TrustTier tier_of(const ::kiv::KivContext& context, std::string_view name,
                         const ::kiv::Candidate& candidate);

// One offered package as the interface shows it: its newest release (else newest prerelease)
// among the versions that are not yanked, from the filtered repository when one is given.
struct ListingRow {
  std::string name;
  std::string display_name;
  std::optional<std::string> description;
  std::string version;
  std::vector<std::string> versions;  // newest first, each once
  std::string origin;
  std::string repository;
  std::optional<std::string> repository_name;
  std::optional<std::string> publisher;
  std::optional<std::string> unity;
  bool is_template = false;
  std::string kiv_type;
  bool approved = false;
};
platform::json::Value to_json(const ListingRow& row);

std::optional<ListingRow> build_listing_row(const ::kiv::KivContext& context, std::string_view name,
                                            const ::kiv::CollectedListings& collected,
                                            const std::optional<std::string>& repository);

}  // namespace orvane::kiv
