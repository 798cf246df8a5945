#pragma once

#include <string>
#include <variant>
#include <vector>

#include "game/launch_link.hpp"
#include "platform/url/url.hpp"

namespace orvane::deep_links {

struct AuthLink {
  std::string code;
  std::string state;
};
struct UnreadableAuthLink {};
struct UnroutedLink {};
using DeepLink = std::variant<game::LaunchLink, AuthLink, UnreadableAuthLink, UnroutedLink>;

// The kind of an ov-launcher link, first rule that applies: a launch link, then a sign-in
// callback (host "auth", or "auth" anywhere in the path) with a non-empty code and state, else
// an unreadable one; anything else is not routed.
DeepLink classify_deep_link(const platform::url::Url& url);

// The keys of the query in their order, for logs: the values never are logged.
std::vector<std::string> query_keys(const platform::url::Url& url);

}  // namespace orvane::deep_links
