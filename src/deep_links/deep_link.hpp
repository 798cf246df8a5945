#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "calls/call_link.hpp"
#include "game/launch_link.hpp"
#include "kiv/kiv_link.hpp"
#include "platform/url/url.hpp"

namespace orvane::deep_links {

struct CallLink {
  std::string id;
};
struct AuthLink {
  std::string code;
  std::string state;
};
// A sign-in callback without a usable code or state; the state it carries, if any, says whether
// it belongs to the attempt in flight.
struct UnreadableAuthLink {
  std::optional<std::string> state;
};
struct UnroutedLink {};
using DeepLink = std::variant<kiv::KivLink, game::LaunchLink, CallLink, AuthLink,
                              UnreadableAuthLink, UnroutedLink>;

// The kind of an ov-launcher link, first rule that applies: a package-manager link, a launch
// link, a call link, then a sign-in callback (host "auth", or "auth" anywhere in the path) with
// a non-empty code and state, else an unreadable one; anything else is not routed.
DeepLink classify_deep_link(const platform::url::Url& url);

// The keys of the query in their order, for logs: the values never are logged.
std::vector<std::string> query_keys(const platform::url::Url& url);

}  // namespace orvane::deep_links
