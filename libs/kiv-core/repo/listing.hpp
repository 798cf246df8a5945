#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/semver/package_version.hpp"

namespace kiv {

struct Publisher {
  std::string id;
  std::string handle;
  bool verified = false;
};

// One accepted version of a listing. Immutable once built and shared by the listing, the index,
// the resolver's choice and the downloads.
struct ListedVersion {
  PackageVersion version;
  PackageManifest manifest;  // its `raw` holds every member of the version object as JSON text
  std::string url;
  std::string zip_sha256;  // 64 lower-case hex digits
  std::optional<std::uint64_t> size;
  std::optional<std::string> published_at;
  std::optional<Publisher> publisher;
  bool yanked = false;
  std::optional<std::string> yanked_reason;
  std::map<std::string, std::string> headers;  // by name, in byte order
  std::optional<std::string> signature;
};

using ListedVersions = OrderedMap<std::shared_ptr<const ListedVersion>>;

// A repository's listing document as read.
struct Listing {
  std::optional<std::uint64_t> spec;
  std::optional<std::string> generated_at;
  std::optional<std::string> add_repo_url;
  bool meta_missing = false;  // no "kiv" object
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::optional<std::string> name;
  std::optional<std::string> author;
  // Package name → version key → the version, both in document order.
  OrderedMap<ListedVersions> packages;
  // One per skipped package or version, in document order.
  std::vector<std::string> warnings;
  // The text it was read from; the versions' raw members are places in it.
  std::shared_ptr<const std::string> document;
};

// Reads a listing document in one pass; each version object's members are kept as raw JSON
// text and only the members this reader and the manifest need are decoded. What a download
// needs is checked strictly (every bad version is named in one Invalid error); other malformed
// members are dropped; unusable package names and version keys are skipped with a warning.
std::expected<Listing, KivError> parse_listing(std::string text);
std::expected<Listing, KivError> parse_listing(std::string_view text);
inline std::expected<Listing, KivError> parse_listing(const char* text) {
  return parse_listing(std::string_view(text));
}

// Whether a header may be sent as it is: a name made of HTTP token characters and a value
// without CR, LF or NUL.
bool is_sendable_header(std::string_view name, std::string_view value);

}  // namespace kiv
