#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform::url {

// An absolute URL split into its parts. The host, path and query keep their percent escapes.
struct Url {
  std::string scheme;                 // lower case
  std::optional<std::string> host;    // absent without an authority ("mailto:x"); "[::1]" for IPv6
  std::optional<std::uint16_t> port;  // only when the URL writes one
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses an absolute URL (a scheme is required); none for anything else.
std::optional<Url> parse(std::string_view text);
// The same, with the parser's reason when the text is not an absolute URL.
std::expected<Url, std::string> parse_or_error(std::string_view text);

// The port a connection to the URL uses: the written one, else the scheme's default (80 for
// http and ws, 443 for https and wss); none for another scheme without a port.
std::optional<std::uint16_t> effective_port(const Url& url);

// Whether the URL names this machine: a host in 127.0.0.0/8 written as an IPv4 address, "[::1]"
// or "localhost" (letter case ignored). A name that only begins like an address
// ("127.0.0.1.example.com") is not.
bool is_loopback(const Url& url);

// Same scheme, host (letter case ignored) and port (the scheme's default when none is written).
bool is_same_origin(const Url& a, const Url& b);

// Resolves a reference (absolute, or relative: "x", "../x", "/root", "?q") against an absolute
// base URL by the rules of RFC 3986, dot segments removed. The error is the parser's reason.
std::expected<std::string, std::string> resolve(std::string_view base, std::string_view reference);

// "file://" and the absolute path with every byte but letters, digits, "-._~/" written %XX: the
// address under which the desktop opens a local file or folder.
std::string file_url(std::string_view absolute_path);

// Decodes %XX escapes; invalid escapes are kept as they are.
std::string percent_decode(std::string_view text);

// The pairs of an application/x-www-form-urlencoded query, decoded ("+" is a space), in order.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace orvane::platform::url
