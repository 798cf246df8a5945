#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/asset_error.hpp"

namespace orvane::manifest {

struct AppManifest;
struct AssetSet;
class PlainAssets;

// The answer to a request under the application's own origin.
struct ServedAsset {
  std::string path;       // the table path that answered ("/index.html" for unknown paths)
  std::shared_ptr<const std::string> bytes;  // the file's plain bytes, shared with `PlainAssets`
  std::string mime_type;  // "text/html", "text/javascript", ...
  std::optional<std::string> content_security_policy;  // the header value, on HTML only
};

// The table path that answers a request path, or none when not even "/index.html" is there.
// The path is percent-decoded ("%" without two hex digits after it stays as it is), loses one
// trailing "/" and then one leading "/", and is tried as itself, with ".html", as a folder's
// "index.html" and finally replaced by "index.html". Lookups are exact, so "." and ".."
// segments name nothing and end at the entry document.
std::optional<std::string> resolve_request_path(const AssetSet& assets,
                                                std::string_view request_path);

// Serves a request path (without query or fragment) from the manifest's assets, whose plain
// bytes `plain` (built on `manifest.assets.files`) decompresses once and keeps.
std::expected<ServedAsset, AssetError> serve_request(const AppManifest& manifest, PlainAssets& plain,
                                                     std::string_view request_path);

}  // namespace orvane::manifest
