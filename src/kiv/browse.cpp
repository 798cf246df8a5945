/*
 * Answers the package browser from one loaded state: the listings are collected once, each package
 * name becomes at most one row, and the rows are filtered by the search text and sorted.
 * Repository rows and warnings come from the same collection and go out beside the packages. The
 * command reads its three arguments before it calls browse, so a bad argument fails the call
 * before any listing is loaded.
 */
#include "kiv/browse.hpp"

#include <algorithm>
#include <unordered_set>

#include "kiv-core/repo/kiv_home.hpp"
#include "kiv/command_answer.hpp"
#include "kiv/json_values.hpp"
#include "kiv/listings.hpp"
#include "kiv/repositories.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace orvane::kiv {

namespace json = platform::json;

std::expected<json::Value, std::string> browse(const std::shared_ptr<AppState>& state,
                                               const std::optional<std::string>& repository,
                                               const std::optional<std::string>& search,
                                               bool refresh) {
  auto loaded = kiv_state_with_listings(state, refresh);
  if (!loaded) return std::unexpected(loaded.error());
  const auto& context = loaded->context;
  const auto collected = ::kiv::collect_listings(context, {});
  auto warnings = context.offline ? without_offline_notes(collected.warnings) : collected.warnings;
  // A search of nothing but white space trims to an empty needle, and an empty needle switches the
  // text filter below off.
  const std::string needle =
      quarn::unicode_lower(platform::text::trim(search ? std::string_view(*search) : ""));

  struct Kept {
    std::string sort_key;
    ListingRow row;
  };
  std::vector<Kept> kept;
  std::unordered_set<std::string> done;
  for (const auto& listing : collected.listings) {
    // This skips only the names that other listings bring in; the row itself is still built from
    // the whole collection.
    if (repository && !::kiv::is_same_text(listing.source.url, *repository)) continue;
    for (const auto& [name, versions] : listing.listing->packages) {
      // Every later listing would give this name the same row (or none), so one look is enough.
      if (!done.insert(name).second) continue;
      auto row = build_listing_row(context, name, collected, repository);
      if (!row) continue;
      // The three texts are joined by spaces, so a search can match across a joint: name
      // "com.x.tool" with display name "Mesh Kit" is found by "tool mesh".
      std::string text = row->name + " " + row->display_name + " " + row->description.value_or("");
      if (!needle.empty() && quarn::unicode_lower(text).find(needle) == std::string::npos) continue;
      // Braced values are evaluated left to right, so the sort key is made before the row it reads
      // from is moved away.
      kept.push_back({quarn::unicode_lower(row->display_name), std::move(*row)});
    }
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Kept& a, const Kept& b) { return a.sort_key < b.sort_key; });

  json::Value packages = json::Value::array();
  for (const auto& k : kept) packages.push(to_json(k.row));
  json::Value out = json::Value::object();
  out.set("packages", std::move(packages));
  // Neither the repository nor the search filter narrows these rows.
  out.set("repositories", to_json(build_repository_rows(context, collected)));
  out.set("warnings", text_list(warnings));
  return out;
}

void kiv_browse_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto repository = call.args().optional_text("repository");
  if (!repository) return call.fail(repository.error());
  auto search = call.args().optional_text("search");
  if (!search) return call.fail(search.error());
  auto refresh = call.args().boolean("refresh");
  if (!refresh) return call.fail(refresh.error());
  answer(call, browse(state, *repository, *search, *refresh));
}

}  // namespace orvane::kiv
