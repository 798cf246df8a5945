#pragma once

// Small HTTP helpers the downloads need. They stand in for the package sources' shared HTTP
// helpers until those land, and fold into them then.

#include <optional>
#include <string>
#include <string_view>

namespace kiv::local_http {

inline constexpr std::string_view kUserAgent = "kiv/1.0.2";

// The text before the first "?".
std::string url_without_query(std::string_view url);
// Trimmed, and cut to 300 characters followed by "..." when longer.
std::string summarize_body(std::string_view text);

// Scheme, host and port (the scheme's default when none is written), or none for a URL that
// does not parse.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  friend bool operator==(const Origin&, const Origin&) = default;
};
std::optional<Origin> origin_of(std::string_view url);

// Resolves a Location value against the URL that answered; none when it cannot be resolved.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

// Whether secrets may go to this URL: https, or http to a loopback host.
bool may_carry_secrets(std::string_view url);

}  // namespace kiv::local_http
