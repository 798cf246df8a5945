#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quarn {

// Where a redirect of an object request leads.
struct RedirectTarget {
  std::string url;
  // Scheme, host and port as the request that was redirected: only then do the block headers
  // go along.
  bool same_origin = false;
};

// `location` (absolute or relative) resolved against the URL that answered with it. Only https
// is followed, and plain http only from a loopback CDN to a loopback address; otherwise the
// text of why not.
std::expected<RedirectTarget, std::string> redirect_target(std::string_view from,
                                                           std::string_view location);

}  // namespace quarn
