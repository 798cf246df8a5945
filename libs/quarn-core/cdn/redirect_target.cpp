/*
 * Resolves a redirect's Location against the URL that sent it, then decides by scheme and loopback
 * whether it may be followed. Each refusal comes back as text.
 */
#include "quarn-core/cdn/redirect_target.hpp"

#include "platform/url/url.hpp"

namespace quarn {

namespace url = orvane::platform::url;

std::expected<RedirectTarget, std::string> redirect_target(std::string_view from,
                                                           std::string_view location) {
  const auto before = url::parse(from);
  if (!before || !before->host) return std::unexpected("the redirected URL does not parse");
  // An empty Location becomes a failure before resolving and shares the message of one that does
  // not parse.
  auto resolved = location.empty() ? std::unexpected(std::string()) : url::resolve(from, location);
  const auto after = resolved ? url::parse(*resolved) : std::nullopt;
  if (!after || !after->host) return std::unexpected("the redirect's Location does not parse");
  const bool https = after->scheme == "https";
  const bool loopback_http =
      after->scheme == "http" && url::is_loopback(*before) && url::is_loopback(*after);
  if (!https && !loopback_http)
    return std::unexpected("a redirect to " + after->scheme + " is not followed, only https");
  RedirectTarget t;
  t.same_origin = url::is_same_origin(*before, *after);
  t.url = std::move(*resolved);
  return t;
}

}  // namespace quarn
