/*
 * Runs text through the platform's WHATWG URL reader and keeps only the scheme, or the reader's
 * error.
 */
#include "apps/endpoint_url.hpp"

#include "platform/url/whatwg_url.hpp"

namespace orvane::apps {

std::expected<std::string, std::string> absolute_url_scheme(std::string_view text) {
  auto url = platform::url::read_whatwg_url(text);
  if (!url) return std::unexpected(std::move(url.error()));
  return std::move(url->scheme);
}

}  // namespace orvane::apps
