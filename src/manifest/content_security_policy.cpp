/*
 * Writes the interface's base security policy and derives from it the header value for a served
 * page. The base comes from the deployment domains and is stored in the manifest; the header
 * function works on a copy, so the stored policy never changes.
 */
#include "manifest/content_security_policy.hpp"

#include <fmt/format.h>

#include "manifest/app_manifest.hpp"
#include "manifest/deployment.hpp"

namespace orvane::manifest {

namespace {

constexpr std::string_view kScriptSrc = "script-src";

}  // namespace

std::string content_security_policy() {
  using namespace deployment;
  // The numbered placeholders let three arguments fill six places, a domain and its subdomains for
  // each.
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' data: https://{0} https://*.{0} https://{1} https://*.{1} https://{2} "
      "https://*.{2}; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'",
      kStoreWebDomain, kContentDeliveryDomain, kStoreBucketHost);
}

std::optional<std::string> content_security_policy_header(const AppManifest& manifest,
                                                          std::string_view path) {
  if (!path.ends_with(".html")) return std::nullopt;
  std::string added;
  // A space goes before each hash, so the joined text can follow the last source directly.
  for (const auto& hash : manifest.assets.global_script_hashes) added += " " + hash;
  if (auto page = manifest.assets.page_script_hashes.find(path);
      page != manifest.assets.page_script_hashes.end()) {
    for (const auto& hash : page->second) added += " " + hash;
  }

  // Directives are "; "-separated; the hashes go at the end of script-src's sources. The
  // manifest's policy always has that directive.
  std::string policy = manifest.content_security_policy;
  // Walks the directives by position. Inserting at the end of "script-src 'self'" turns it into
  // "script-src 'self' 'sha256-...'", before any separator that follows.
  for (std::size_t start = 0; start < policy.size();) {
    const std::size_t found = policy.find("; ", start);
    const std::size_t end = found == std::string::npos ? policy.size() : found;
    const std::string_view directive = std::string_view(policy).substr(start, end - start);
    // The name up to the first space is compared whole, so a directive such as "script-src-elem"
    // does not match.
    if (directive.substr(0, directive.find(' ')) == kScriptSrc) {
      // Inserting may move the string's buffer and leave directive dangling, so the loop must end
      // here.
      policy.insert(end, added);
      break;
    }
    start = end + 2;
  }
  return policy;
}

}  // namespace orvane::manifest
