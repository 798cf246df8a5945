#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/url/url.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::kiv {

// A package-manager link a web page hands the launcher: a package to install, a repository to
// add, or a link of this kind that cannot be used, with the reason the interface shows.
struct KivInstallLink {
  std::string name;
  std::optional<std::string> version;  // a version or range, as given
  std::optional<std::string> repo;     // a repository's listing URL

  bool operator==(const KivInstallLink&) const = default;
};
struct KivAddRepoLink {
  std::string url;
  std::vector<std::string> header_names;

  bool operator==(const KivAddRepoLink&) const = default;
};
struct KivInvalidLink {
  std::string reason;

  bool operator==(const KivInvalidLink&) const = default;
};
using KivLink = std::variant<KivInstallLink, KivAddRepoLink, KivInvalidLink>;

// ov-launcher://kiv/<action>?... or ov-launcher:kiv/<action>?...; none when the URL is no
// package-manager link at all.
std::optional<KivLink> parse_kiv_link(const std::optional<std::string>& host, std::string_view path,
                                      const platform::url::Url& url);

// An absolute http or https URL with a host.
bool is_http_url(std::string_view text);

// Where package-manager links go. The package-manager screens are not part of this build yet:
// the link is logged and left alone.
void handle_kiv_link(AppState& state, const KivLink& link);

}  // namespace orvane::kiv
