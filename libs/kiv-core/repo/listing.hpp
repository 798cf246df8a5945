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

// What a listing says of one version beyond what a resolve reads.
struct ListedDetails {
  std::string url;
  std::string zip_sha256;  // 64 lower-case hex digits
  std::optional<std::uint64_t> size;
  std::optional<std::string> published_at;
  std::optional<Publisher> publisher;
  std::optional<std::string> yanked_reason;
  std::map<std::string, std::string> headers;  // by name, in byte order
  std::optional<std::string> signature;
};

// One accepted version of a listing. Immutable once built and shared by the listing, the index,
// the resolver's choice and the downloads. It holds what a resolve reads; everything else is
// read, when it is asked for, from the version's object, which stays in the listing's document:
// a large listing holds little more than its text.
class ListedVersion {
 public:
  // A version with no text: its manifest and details are empty.
  ListedVersion() = default;
  // A version whose object is `text`, a place in `*document`, which must outlive it (a
  // document of at most 4 GiB).
  ListedVersion(std::string_view text, const std::shared_ptr<const std::string>* document);
  ListedVersion(const ListedVersion&) = delete;
  ListedVersion& operator=(const ListedVersion&) = delete;

  PackageVersion version;
  bool yanked = false;
  // Whether this package manager may install it (its minKiv is at most our version).
  bool min_kiv_met = true;

  // The version's object as it stands in the listing.
  std::string_view text() const;
  // The version read as a package manifest: its `raw` holds every member of the object as JSON
  // text (places in the listing's document).
  PackageManifest manifest() const;
  // The manifest's kiv_dependencies alone, read without the rest.
  OrderedMap<std::string> kiv_dependencies() const;
  ListedDetails details() const;

 private:
  // Where the object stands in the document: four bytes each keep a version of a large listing
  // at 128 bytes.
  std::uint32_t at_ = 0;
  std::uint32_t length_ = 0;
  const std::shared_ptr<const std::string>* document_ = nullptr;
};

// A version read from the text of one version object as a listing reads it, nothing checked, in
// a block of its own: for versions made in memory. Its version is the object's "version".
std::shared_ptr<const ListedVersion> listed_version_from_text(std::string object);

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
