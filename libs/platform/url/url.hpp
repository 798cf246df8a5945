#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform::url {

// An absolute URL split into its parts. The path and query keep their percent escapes.
struct Url {
  std::string scheme;              // lower case
  std::optional<std::string> host; // absent without an authority ("mailto:x")
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses an absolute URL (a scheme is required); none for anything else.
std::optional<Url> parse(std::string_view text);

// Decodes %XX escapes; invalid escapes are kept as they are.
std::string percent_decode(std::string_view text);

// The pairs of an application/x-www-form-urlencoded query, decoded ("+" is a space), in order.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace orvane::platform::url
