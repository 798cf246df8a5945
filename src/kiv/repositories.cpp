/*
 * Lists, adds, removes and approves the package repositories kept in the KIV home's config. The
 * changing functions load, edit and save the config under one hold of kiv_config_lock, so that two
 * changes cannot overwrite each other. A header value goes to the OS keyring if possible, and the
 * config then holds an empty value in its place, which header_stored takes as the cue to look
 * there. Rows for the answers join the config's entries to the collected listings by URL.
 */
#include "kiv/repositories.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_state.hpp"
#include "kiv-core/repo/collect_listings.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/header_secrets.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/repo/listing.hpp"
#include "kiv-core/repo/listing_fetch.hpp"
#include "kiv/approvals.hpp"
#include "kiv/command_answer.hpp"
#include "kiv/json_values.hpp"
#include "kiv/kiv_state.hpp"
#include "kiv/launcher_prefs.hpp"
#include "kiv/listings.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

constexpr std::string_view kLog = "orvane::kiv";

// Tells whether a header's value can be found, without giving the value itself. Text in the config
// is the value; an empty one means it was put in the keyring, which may since have lost it. A
// lookup supplied by the context is used in place of the keyring.
bool header_stored(const ::kiv::KivContext& context, std::string_view url, std::string_view name,
                   const std::string& value) {
  if (!value.empty()) return true;
  if (context.header_secrets && *context.header_secrets)
    return (*context.header_secrets)(url, name).has_value();
  return ::kiv::read_header_secret(url, name).has_value();
}

bool has_value_break(std::string_view value) {
  // The length is given because the set ends in a NUL, at which a plain C string would stop: the
  // three characters are CR, LF and NUL.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A header goes into requests as it is written, so one that could split a request is refused.
std::expected<void, std::string> check_header(std::string_view name, std::string_view value) {
  if (has_value_break(name))
    return std::unexpected(std::string("a header name must not hold a line break or NUL"));
  // An empty value is passed so that only the name is judged. Line breaks are tested before this,
  // which gives them their own message.
  if (!::kiv::is_sendable_header(name, ""))
    return std::unexpected(fmt::format("`{}` is not a valid HTTP header name", name));
  // The message names the header but leaves out the value, which may be a secret.
  if (has_value_break(value))
    return std::unexpected(fmt::format("the value of header {} holds a line break or NUL", name));
  return {};
}

}  // namespace

json::Value to_json(const RepositoryRow& row) {
  json::Value out = json::Value::object();
  out.set("url", row.url);
  out.set("name", optional_text(row.name));
  out.set("id", optional_text(row.id));
  out.set("builtIn", row.built_in);
  json::Value headers = json::Value::array();
  for (const auto& h : row.headers) {
    json::Value header = json::Value::object();
    header.set("name", h.name);
    // Only the fact that a value is stored goes into the answer, not the value.
    header.set("stored", h.stored);
    headers.push(std::move(header));
  }
  out.set("headers", std::move(headers));
  out.set("approved", row.approved);
  // Null means that no listing was at hand, which differs from 0, a listing without packages.
  out.set("packageCount", row.package_count
                              ? json::Value(static_cast<std::uint64_t>(*row.package_count))
                              : json::Value());
  out.set("fromCache", row.from_cache);
  // Unlike the fields above, which are null when unset, this key is left out when there is no
  // warning.
  if (row.warning) out.set("warning", *row.warning);
  return out;
}

json::Value to_json(const std::vector<RepositoryRow>& rows) {
  json::Value out = json::Value::array();
  for (const auto& r : rows) out.push(to_json(r));
  return out;
}

// The built-in registry is the first row and the configured repositories follow in config order. A
// repository whose listing was not collected still gets its row, without a package count, so that
// it can be seen and removed.
std::vector<RepositoryRow> build_repository_rows(const ::kiv::KivContext& context,
                                                 const ::kiv::CollectedListings& collected) {
  std::vector<RepositoryRow> rows;
  RepositoryRow builtin;
  builtin.url = ::kiv::default_index_url(context);
  builtin.built_in = true;
  builtin.approved = true;
  // Stands until the listing gives a name of its own, so the row is named even when the registry
  // cannot be reached.
  builtin.name = "Orvane";
  for (const auto& f : collected.listings) {
    if (!f.source.is_builtin) continue;
    if (f.listing->name) builtin.name = f.listing->name;
    builtin.id = f.listing->id;
    builtin.package_count = f.listing->packages.size();
    // Offline, a cached listing is to be expected, so the flag is raised only when the cache was
    // used while online.
    builtin.from_cache = f.from_cache && !context.offline;
    break;
  }
  rows.push_back(std::move(builtin));
  for (const auto& repo : context.config.repositories) {
    RepositoryRow row;
    row.url = repo.url;
    row.id = repo.id;
    // Points into collected, which outlives the loop; null means that no listing was found for
    // this URL.
    const ::kiv::FetchedListing* listing = nullptr;
    for (const auto& f : collected.listings) {
      if (::kiv::is_same_text(f.source.url, repo.url)) {
        listing = &f;
        break;
      }
    }
    // The name saved in the config comes first, then the listing's. With neither, the row has no
    // name and only its URL identifies it.
    row.name = repo.name ? repo.name : (listing ? listing->listing->name : std::nullopt);
    for (const auto& [name, value] : repo.headers)
      row.headers.push_back({name, header_stored(context, repo.url, name, value)});
    // Approvals are a list of URLs kept apart from the repositories, so the row has to look itself
    // up there.
    for (const auto& approved : context.config.approvals.repositories) {
      if (::kiv::is_same_text(approved, repo.url)) row.approved = true;
    }
    if (listing) {
      row.package_count = listing->listing->packages.size();
      row.from_cache = listing->from_cache && !context.offline;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Checks the input, fetches the listing, saves the entry and reads it back as a row. Adding a URL
// that is already listed updates its headers and can approve it, so a repeated call makes no
// second entry.
std::expected<RepositoryRow, std::string> add_repository(const std::shared_ptr<AppState>& state,
                                                         std::string_view raw_url,
                                                         HeaderPairs headers, bool approve) {
  const std::string url(platform::text::trim(raw_url));
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected(std::string("a repository is an http(s) URL of its listing"));
  auto loaded = load_kiv_state(state, nullptr, false);
  if (!loaded) return std::unexpected(loaded.error());
  // The built-in registry gets its row without a config entry, so adding it would show it twice.
  if (::kiv::is_same_text(url, ::kiv::default_index_url(loaded->context)))
    return std::unexpected(std::string("the Orvane registry is always present"));

  ::kiv::HeaderList pairs;
  // Names and values are trimmed before they are checked, so " X-Key " is saved as "X-Key". A pair
  // whose name is blank is skipped, even if it has a value; a bad header ends the call before any
  // request is made.
  for (auto& [raw_name, raw_value] : headers) {
    const std::string name(platform::text::trim(raw_name));
    if (name.empty()) continue;
    const std::string value(platform::text::trim(raw_value));
    if (auto ok = check_header(name, value); !ok) return std::unexpected(ok.error());
    pairs.emplace_back(name, value);
  }

  // The listing is fetched before anything is written, so a repository that cannot be read
  // changes nothing.
  ::kiv::ListingSource source;
  source.url = url;
  source.headers = pairs;
  auto fetcher = ::kiv::new_listing_fetcher(loaded->context, loaded->context.registry_credential);
  auto fetched = ::kiv::refresh_listing(fetcher, source);
  if (!fetched) return std::unexpected(fetched.error().message());
  const auto listing = fetched->listing;

  std::vector<std::string> plain;
  {
    // The config is loaded again under the lock, as it may have changed during the fetch, which
    // runs without the lock. Saving the copy loaded earlier would undo such a change.
    std::lock_guard lock(kiv_config_lock());
    auto config = ::kiv::load_config(loaded->context.home);
    if (!config) return std::unexpected(config.error().message());
    ::kiv::OrderedMap<std::string> map;
    for (const auto& [name, value] : pairs) {
      if (::kiv::store_header_secret(url, name, value)) {
        // The empty value marks the header as kept in the keyring; the name must stay in the
        // config, since secrets are looked up by URL and name.
        map.set(name, "");
      } else {
        // Without a keyring the value has to go into the config to be usable at all. The log gets
        // the header's name only.
        platform::log::warn(kLog, "no OS keyring; storing the header value in the KIV home config",
                            {{"header", name}});
        map.set(name, value);
        // The same name can be given twice, but the warning should list it once.
        if (std::find(plain.begin(), plain.end(), name) == plain.end()) plain.push_back(name);
      }
    }
    ::kiv::RepoConfig* existing = nullptr;
    for (auto& r : config->repositories) {
      if (::kiv::is_same_text(r.url, url)) {
        existing = &r;
        break;
      }
    }
    // A known repository keeps its saved name and id. Its headers are merged: those given now are
    // added or replaced, and the others stay.
    if (existing) {
      for (auto& [name, value] : map) existing->headers.set(name, value);
    } else {
      config->repositories.push_back({url, listing->name, listing->id, std::move(map)});
    }
    // With approve false nothing is withdrawn: a repository approved earlier stays approved.
    if (approve) add_repository_approval(config->approvals, url);
    if (auto saved = ::kiv::save_config(loaded->context.home, *config); !saved)
      return std::unexpected(saved.error().message());
  }
  {
    // Only the host is logged, which keeps anything carried in the URL's path or query out of the
    // log.
    auto parsed = platform::url::parse(url);
    if (parsed && parsed->host && !parsed->host->empty()) {
      platform::log::info(kLog, "kiv repository added",
                          {{"host", *parsed->host}, {"approved", approve}});
    } else {
      platform::log::info(kLog, "kiv repository added", {{"approved", approve}});
    }
  }

  // Loaded afresh so that the row shows what was really saved, and offline, as the listing has
  // just been fetched.
  auto reread = load_kiv_state(state, nullptr, true);
  if (!reread) return std::unexpected(reread.error());
  const auto collected = ::kiv::collect_listings(reread->context, {});
  auto rows = build_repository_rows(reread->context, collected);
  for (auto& row : rows) {
    // The built-in row is skipped because the row wanted is the one from the config. The
    // plain-text warning is added here since only this call knows which headers missed the
    // keyring.
    if (row.built_in || !::kiv::is_same_text(row.url, url)) continue;
    if (!plain.empty()) {
      row.warning = fmt::format(
          "No OS keyring was available, so the value of {} is stored in plain text in the KIV "
          "home config ({}).",
          fmt::join(plain, ", "),
          platform::text::to_utf8_lossy(::kiv::config_path(reread->context.home).string()));
    }
    return std::move(row);
  }
  return std::unexpected(std::string("the repository was saved but could not be read back"));
}

// Takes the entry, its stored header secrets and its approval away together. A URL that is not
// listed is an error and leaves the config as it was.
std::expected<void, std::string> remove_repository(std::string_view url) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  std::lock_guard lock(kiv_config_lock());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  auto& list = config->repositories;
  auto it = std::find_if(list.begin(), list.end(), [&](const ::kiv::RepoConfig& r) {
    return ::kiv::is_same_text(r.url, url);
  });
  if (it == list.end())
    return std::unexpected(fmt::format("{} is not in the repository list", url));
  // Copied before the erase, which invalidates the iterator, because the header names are still
  // needed to find the secrets.
  const ::kiv::RepoConfig removed = *it;
  list.erase(it);
  for (const auto& [name, value] : removed.headers) ::kiv::forget_header_secret(url, name);
  // The approval goes too, so that adding the same URL again later does not bring back the old
  // consent.
  remove_repository_approval(config->approvals, url);
  if (auto saved = ::kiv::save_config(*home, *config); !saved)
    return std::unexpected(saved.error().message());
  return {};
}

// Does not check that the URL is in the repository list; an approval can be recorded for one that
// is not.
std::expected<void, std::string> set_repository_approved(std::string_view url, bool approved) {
  auto home = ::kiv::kiv_home();
  if (!home) return std::unexpected(home.error().message());
  std::lock_guard lock(kiv_config_lock());
  auto config = ::kiv::load_config(*home);
  if (!config) return std::unexpected(config.error().message());
  if (approved) {
    add_repository_approval(config->approvals, url);
  } else {
    remove_repository_approval(config->approvals, url);
  }
  if (auto saved = ::kiv::save_config(*home, *config); !saved)
    return std::unexpected(saved.error().message());
  return {};
}

// The empty list passed to collect_listings means that no project's own repositories are added, so
// the rows show the launcher's list alone.
std::expected<std::vector<RepositoryRow>, std::string> list_repositories(
    const std::shared_ptr<AppState>& state, bool refresh) {
  auto loaded = kiv_state_with_listings(state, refresh);
  if (!loaded) return std::unexpected(loaded.error());
  const auto collected = ::kiv::collect_listings(loaded->context, {});
  return build_repository_rows(loaded->context, collected);
}

void kiv_add_repository_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto url = call.args().text("url");
  if (!url) return call.fail(url.error());
  auto headers = call.args().pairs("headers");
  if (!headers) return call.fail(headers.error());
  auto approve = call.args().boolean("approve");
  if (!approve) return call.fail(approve.error());
  // The headers are moved in, as they are not needed here again; the answer is the single row of
  // this repository, with its warning if a value was saved as plain text.
  auto row = add_repository(state, *url, std::move(*headers), *approve);
  if (!row) return call.fail(row.error());
  call.ok(to_json(*row));
}

void kiv_remove_repository_command(commands::Call& call) {
  auto url = call.args().text("url");
  if (!url) return call.fail(url.error());
  // Success is answered with null, as there is no row left to show.
  if (auto done = remove_repository(*url); !done) return call.fail(done.error());
  call.ok(json::Value());
}

void kiv_set_repository_approved_command(commands::Call& call) {
  auto url = call.args().text("url");
  if (!url) return call.fail(url.error());
  auto approved = call.args().boolean("approved");
  if (!approved) return call.fail(approved.error());
  if (auto done = set_repository_approved(*url, *approved); !done) return call.fail(done.error());
  call.ok(json::Value());
}

void kiv_repositories_command(commands::Call& call) {
  auto state = call.state();
  if (!state) return;
  auto refresh = call.args().boolean("refresh");
  if (!refresh) return call.fail(refresh.error());
  auto rows = list_repositories(state, *refresh);
  if (!rows) return call.fail(rows.error());
  call.ok(to_json(*rows));
}

}  // namespace orvane::kiv
