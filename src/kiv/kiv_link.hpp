#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json/value.hpp"
#include "platform/url/url.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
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

platform::json::Value to_json(const KivLink& link);

// Logs the link, keeps it as the one pending link (replacing an untaken one), brings the window
// forward and tells the interface (kiv-deep-link). The link itself changes nothing.
void handle_kiv_link(AppState& state, const KivLink& link);

// The pending link, leaving the slot empty.
std::optional<KivLink> take_pending_kiv_link();

void kiv_take_link_command(commands::Call& call);

}  // namespace orvane::kiv
