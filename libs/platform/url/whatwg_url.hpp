#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform::url {

// An absolute URL read the way browsers read it (the WHATWG URL rules), as far as its scheme and
// host: the scheme in lower case and, where the URL has one, the host as a browser writes it:
// an ASCII domain of a special scheme (http, https, ws, wss, ftp, file) percent-decoded and
// lower-cased, an IPv4 address in any of its forms ("127.1", "0x7f000001") dotted-decimal, an
// IPv6 address compressed in brackets ("[::1]"). Hosts outside ASCII are kept as they are: the
// HTTP client maps international names itself.
struct WhatwgUrl {
  std::string scheme;
  std::optional<std::string> host;
};

// The reason a text is not an absolute URL: "relative URL without a base", "empty host",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address" or "invalid domain
// character".
std::expected<WhatwgUrl, std::string> read_whatwg_url(std::string_view text);

}  // namespace orvane::platform::url
