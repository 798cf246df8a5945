#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::apps {

// Reads `text` as an absolute URL the way browsers do (the WHATWG URL rules), far enough to
// tell whether it is one. Gives its scheme in lower case, or the reason it is not a URL:
// "relative URL without a base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address" or "invalid domain character". Hosts outside ASCII are taken as they
// are: the HTTP client maps international names itself.
std::expected<std::string, std::string> absolute_url_scheme(std::string_view text);

}  // namespace orvane::apps
