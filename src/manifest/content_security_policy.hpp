#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::manifest {

struct AppManifest;

// The page's policy: it may reach nothing but its own origin, show pictures from itself, data
// URLs and the store's three picture domains (HTTPS only), use inline styles but no inline
// script. Every network operation of the interface goes through the program's commands.
std::string content_security_policy();

// The "Content-Security-Policy" header value for the served file at `path` (a table path such
// as "/index.html"): none unless it ends in ".html"; otherwise the manifest's policy with the
// global script hashes, then the page's own, added to "script-src".
std::optional<std::string> content_security_policy_header(const AppManifest& manifest,
                                                          std::string_view path);

}  // namespace orvane::manifest
