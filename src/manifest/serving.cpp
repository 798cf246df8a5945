/*
 * Turns a request path into the embedded file that answers it, then gathers its bytes, content
 * type and policy header.
 */
#include "manifest/serving.hpp"

#include "manifest/app_manifest.hpp"
#include "manifest/asset_set.hpp"
#include "manifest/content_security_policy.hpp"
#include "manifest/mime_type.hpp"
#include "manifest/plain_assets.hpp"
#include "platform/url/url.hpp"

namespace orvane::manifest {

std::optional<std::string> resolve_request_path(const AssetSet& assets,
                                                std::string_view request_path) {
  // Decoding comes first, so an encoded slash ("%2F") counts in the trimming below.
  std::string path = platform::url::percent_decode(request_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // The first hit wins: "about" tries "/about", "/about.html", "/about/index.html" and then
  // "/index.html".
  for (std::string candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (find_asset(assets, candidate) != nullptr) return candidate;
  }
  return std::nullopt;
}

std::expected<ServedAsset, AssetError> serve_request(const AppManifest& manifest, PlainAssets& plain,
                                                     std::string_view request_path) {
  auto path = resolve_request_path(manifest.assets, request_path);
  if (!path) return std::unexpected(AssetError{AssetError::Kind::not_found, "/index.html"});
  // The path was just found in the same assets, so the pointer is not null. `plain` must be built
  // on that same table, or get throws.
  auto bytes = plain.get(*find_asset(manifest.assets, *path));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  ServedAsset served;
  served.mime_type = mime_type_for(*path);
  served.content_security_policy = content_security_policy_header(manifest, *path);
  served.bytes = std::move(*bytes);
  // Moved last, because the type and policy lookups above still read it.
  served.path = std::move(*path);
  return served;
}

}  // namespace orvane::manifest
