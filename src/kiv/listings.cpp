/*
 * Prepares the data behind a display of packages. kiv_state_with_listings decides whether a
 * command may fetch or reads the cache only; build_listing_row reduces the candidates collected
 * for one name to a single ListingRow, and to_json turns that row into JSON. Trust and approval
 * are both judged on the subject that trust_subject makes from a candidate, so the two answers
 * concern the same version and source.
 */
#include "kiv/listings.hpp"

#include <algorithm>

#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/repo/listing_cache.hpp"
#include "kiv-core/trust/trust_settings.hpp"
#include "kiv-core/trust/trust_tier.hpp"
#include "kiv/approvals.hpp"
#include "kiv/json_values.hpp"

namespace orvane::kiv {

namespace json = platform::json;

std::expected<KivState, std::string> kiv_state_with_listings(const std::shared_ptr<AppState>& state,
                                                             bool refresh) {
  auto loaded = load_kiv_state(state, nullptr, true);
  if (!loaded) return loaded;
  const auto file =
      listing_cache_file(loaded->context.home, ::kiv::default_index_url(loaded->context));
  std::error_code ec;
  // Settled only now, since the cache file's path comes from the loaded context. Without a cached
  // file, fetching is allowed even if no refresh was asked; a file test that errors counts as no
  // file.
  loaded->context.offline = !refresh && std::filesystem::is_regular_file(file, ec);
  return loaded;
}

std::filesystem::path listing_cache_file(const std::filesystem::path& home, std::string_view url) {
  return ::kiv::listing_cache_file(::kiv::listings_cache_dir(home), url);
}

std::vector<std::string> without_offline_notes(std::vector<std::string> warnings) {
  std::erase_if(warnings, [](const std::string& w) {
    // Matched by wording: a note phrased differently would be kept as a real warning.
    return w.find(": offline, using the listing cached") != std::string::npos;
  });
  return warnings;
}

::kiv::ResolvedPackage trust_subject(std::string_view name, const ::kiv::Candidate& candidate) {
  ::kiv::ResolvedPackage subject;
  subject.name = std::string(name);
  subject.version = candidate.listed->version;
  subject.source = candidate.source;
  subject.listed = candidate.listed;
  return subject;
}

::kiv::TrustTier tier_of(const ::kiv::KivContext& context, std::string_view name,
                         const ::kiv::Candidate& candidate) {
  return ::kiv::trust_tier(trust_subject(name, candidate), context.builtin_key);
}

namespace {

std::string_view kiv_type_text(::kiv::KivType type) {
  // There is no default label, so a compiler can warn about an enumerator without a case; the
  // final return covers values outside the cases.
  switch (type) {
    case ::kiv::KivType::sdk:
      return "sdk";
    case ::kiv::KivType::library:
      return "library";
    case ::kiv::KivType::tool:
      return "tool";
    case ::kiv::KivType::template_:
      return "template";
    case ::kiv::KivType::content:
      return "content";
  }
  return "library";
}

}  // namespace

json::Value to_json(const ListingRow& row) {
  json::Value out = json::Value::object();
  out.set("name", row.name);
  out.set("displayName", row.display_name);
  out.set("description", optional_text(row.description));
  out.set("version", row.version);
  json::Value versions = json::Value::array();
  for (const auto& v : row.versions) versions.push(v);
  out.set("versions", std::move(versions));
  out.set("origin", row.origin);
  out.set("repository", row.repository);
  out.set("repositoryName", optional_text(row.repository_name));
  out.set("publisher", optional_text(row.publisher));
  out.set("unity", optional_text(row.unity));
  out.set("isTemplate", row.is_template);
  out.set("kivType", row.kiv_type);
  out.set("approved", row.approved);
  return out;
}

// Gives no row when the name is unknown, or when yanking and the repository filter leave no
// candidate.
std::optional<ListingRow> build_listing_row(const ::kiv::KivContext& context, std::string_view name,
                                            const ::kiv::CollectedListings& collected,
                                            const std::optional<std::string>& repository) {
  const auto found = collected.index.packages.find(std::string(name));
  if (found == collected.index.packages.end()) return std::nullopt;
  // Pointers into `collected`, which must stay unchanged while the row is built.
  std::vector<const ::kiv::Candidate*> candidates;
  for (const auto& c : found->second) {
    if (c.listed->yanked) continue;
    if (repository && !::kiv::is_same_text(c.source->url, *repository)) continue;
    candidates.push_back(&c);
  }
  if (candidates.empty()) return std::nullopt;
  // Newest first. Being stable, the sort keeps candidates of equal version in collection order, so
  // the earlier one supplies the row's source.
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
    return a->listed->version > b->listed->version;
  });
  // With 2.0.0-beta.1, 1.4.0 and 1.3.0 the loop settles on 1.4.0; with prereleases alone, this
  // first and newest one stays. The front exists because an empty list has already returned.
  const ::kiv::Candidate* chosen = candidates.front();
  for (const auto* c : candidates) {
    if (!::kiv::is_prerelease(c->listed->version)) {
      chosen = c;
      break;
    }
  }
  const ::kiv::PackageManifest m = chosen->listed->manifest();
  ListingRow row;
  row.name = std::string(name);
  row.display_name = m.display_name.value_or(m.name);
  row.description = m.description;
  row.version = chosen->listed->version.text;
  // Covers prereleases as well, so the first entry may be newer than `row.version`. A version
  // offered by two repositories is listed once.
  for (const auto* c : candidates) {
    const auto& text = c->listed->version.text;
    if (std::find(row.versions.begin(), row.versions.end(), text) == row.versions.end())
      row.versions.push_back(text);
  }
  const auto tier = tier_of(context, name, *chosen);
  row.origin = std::string(::kiv::trust_tier_text(tier));
  row.repository = chosen->source->url;
  // The name comes from the first listing with the chosen source's URL; without a match it stays
  // unset.
  for (const auto& listing : collected.listings) {
    if (listing.source.url == chosen->source->url) {
      row.repository_name = listing.listing->name;
      break;
    }
  }
  if (auto publisher = chosen->listed->details().publisher) row.publisher = publisher->handle;
  row.unity = m.unity;
  // Either marker is enough to make a package a template.
  row.is_template = m.kiv_type == ::kiv::KivType::template_ || m.type == "template";
  row.kiv_type = std::string(kiv_type_text(m.kiv_type));
  row.approved = ::kiv::is_approved(trust_subject(name, *chosen), context.config.approvals,
                                    context.builtin_key);
  return row;
}

}  // namespace orvane::kiv
