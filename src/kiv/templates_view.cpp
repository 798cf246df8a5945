/*
 * Builds the JSON for the Templates screen from two sources: the template folders under the kiv
 * home and the packages in the collected repository listings. The listing state is loaded first,
 * and its failure is the one error returned to the caller. Package rows are gathered and sorted as
 * C++ values and only then turned into JSON.
 */
#include "kiv/templates_view.hpp"

#include <algorithm>
#include <unordered_set>

#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/template/template_store.hpp"
#include "kiv/json_values.hpp"
#include "kiv/listings.hpp"
#include "kiv/local_templates.hpp"
#include "platform/text/utf8.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace orvane::kiv {

namespace json = platform::json;

std::expected<json::Value, std::string> templates_view(const std::shared_ptr<AppState>& state,
                                                       bool refresh) {
  auto loaded = kiv_state_with_listings(state, refresh);
  if (!loaded) return std::unexpected(loaded.error());
  const auto& context = loaded->context;

  json::Value definitions = json::Value::array();
  for (auto& [folder, read] : ::kiv::list_template_folders(::kiv::templates_dir(context.home))) {
    TemplateFileRow row;
    row.path = folder;
    if (read) {
      // The id is copied before the next line moves the whole definition out of the result.
      row.id = read->id;
      row.definition = std::move(*read);
    } else {
      // Without a readable definition there is no id, so the folder name stands in: a broken
      // folder "demo" is shown as id "demo" with its error. The lossy conversion keeps a name that
      // is not valid Unicode from breaking the text.
      row.id = platform::text::to_utf8_lossy(folder.filename().string());
      row.error = read.error().message();
    }
    definitions.push(to_json(row));
  }

  const auto collected = ::kiv::collect_listings(context, {});
  auto warnings = context.offline ? without_offline_notes(collected.warnings) : collected.warnings;
  struct Kept {
    bool official;
    std::string sort_key;
    ListingRow row;
  };
  std::vector<Kept> kept;
  std::unordered_set<std::string> seen;
  for (const auto& listing : collected.listings) {
    for (const auto& [name, versions] : listing.listing->packages) {
      // A name may occur in several listings, but its row is built from the whole collection, so
      // the first occurrence is enough. Names that turn out not to be templates stay in the set
      // too and are not built again.
      if (!seen.insert(name).second) continue;
      auto row = build_listing_row(context, name, collected, std::nullopt);
      if (!row || !row->is_template) continue;
      // Braced initialisers run from left to right, so origin and display_name are read before the
      // row is moved; the row must stay the last member of Kept.
      kept.push_back(
          {row->origin == "official", quarn::unicode_lower(row->display_name), std::move(*row)});
    }
  }
  // Official "Zeta" comes before unofficial "alpha", and within a group the lower-cased names
  // decide. Rows with equal keys keep the order in which they were collected.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.official != b.official) return a.official;
    return a.sort_key < b.sort_key;
  });
  json::Value packages = json::Value::array();
  for (const auto& k : kept) packages.push(to_json(k.row));

  json::Value out = json::Value::object();
  out.set("packages", std::move(packages));
  out.set("definitions", std::move(definitions));
  out.set("warnings", text_list(warnings));
  return out;
}

}  // namespace orvane::kiv
