#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/repo/context.hpp"

namespace kiv {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One listing to fetch with the headers that go with it.
struct ListingSource {
  std::string url;
  bool is_builtin = false;
  HeaderList headers;
  std::vector<std::string> missing_headers;  // configured with the empty value, found nowhere
  // Headers that could not be sent as given (a name that is no HTTP token, a value holding CR,
  // LF or NUL), one warning each; they are left out of `headers`.
  std::vector<std::string> warnings;
};

// KIV_REPO_HEADERS: "URL|Name:Value,Name:Value;URL|..." by URL (trailing "/" removed).
using HeaderOverrides = OrderedMap<HeaderList>;
HeaderOverrides parse_repo_headers_env(std::string_view text);

struct RepositoryHeaders {
  HeaderList headers;
  std::vector<std::string> missing;
  std::vector<std::string> warnings;
};

// The headers of one listing URL: the first configured repository with that URL (empty values
// asked of the lookup), then the overrides (a name already there takes the new value in place).
RepositoryHeaders repository_headers(std::string_view url,
                                     const std::vector<RepoConfig>& repositories,
                                     const HeaderOverrides& overrides,
                                     const HeaderSecretLookup& lookup);

// The built-in index first, then the extra URLs, then the configured repositories; each URL once
// (trailing "/" ignored, the first spelling kept). Reads KIV_REPO_HEADERS afresh.
std::vector<ListingSource> headers_for_url(std::string_view index_url,
                                           const std::vector<RepoConfig>& repositories,
                                           const std::vector<std::string>& extra_urls,
                                           const HeaderSecretLookup& lookup);

std::vector<ListingSource> listing_sources(const KivContext& context,
                                           const std::vector<std::string>& extra_urls);

}  // namespace kiv
