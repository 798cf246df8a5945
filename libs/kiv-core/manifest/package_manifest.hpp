#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/json/ordered_map.hpp"
#include "platform/json/cursor.hpp"
#include "platform/json/value.hpp"

namespace kiv {

// This package manager's own version: what a package's minKiv is compared with.
inline constexpr std::string_view kKivVersion = "1.0.2";

enum class KivType : std::uint8_t { sdk, library, tool, template_, content };

std::optional<KivType> parse_kiv_type(std::string_view text);

struct Author {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> email;
};

// A package's package.json, or one version of a repository listing, read forgivingly: a key of
// the wrong type reads as absent or empty (validation reports it).
struct PackageManifest {
  std::string name;
  std::string version;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> unity;          // minimum editor, major.minor
  std::optional<std::string> unity_release;  // release within that minor, e.g. 9f1
  std::optional<std::string> license;
  std::optional<Author> author;
  OrderedMap<std::string> dependencies;  // UPM packages, merged into Packages/manifest.json
  OrderedMap<std::string> kiv_dependencies;
  bool from_vpm = false;  // kiv_dependencies came from "vpmDependencies"
  OrderedMap<std::string> kiv_external_dependencies;
  std::optional<std::string> pellix_version;
  KivType kiv_type = KivType::library;
  std::optional<std::string> type;
  // Project-relative path → the GUID of its .meta file; empty for an entry without one (a null
  // GUID included: such an entry is still removed by its path).
  OrderedMap<std::string> legacy_folders;
  OrderedMap<std::string> legacy_files;
  std::vector<std::string> legacy_packages;
  std::optional<std::string> min_kiv;
  // Every member it was read from, in document order, unknown keys included, as JSON text.
  orvane::platform::json::RawMembers raw;
};

// Reads the bytes of a package.json; only text that is not a JSON object fails (Invalid, with
// one invalid_json reason).
std::expected<PackageManifest, KivError> parse_package_manifest(std::string_view bytes);

// The requests of other packages among a manifest's members: "kivDependencies", else
// "vpmDependencies" (then `from_vpm`, when given, is set).
OrderedMap<std::string> read_kiv_dependencies(const orvane::platform::json::RawMembers& members,
                                              bool* from_vpm = nullptr);

// Reads one listing version's members; never fails: a member of the wrong type reads as absent.
PackageManifest manifest_from_value(const orvane::platform::json::RawMembers& members);
PackageManifest manifest_from_value(orvane::platform::json::RawMembers&& members);
// The same for an object built in memory (its members written out as JSON text first).
PackageManifest manifest_from_value(const orvane::platform::json::Value& object);

// The package.json written into an archive: raw's entries in order, "vpmDependencies" renamed
// to "kivDependencies" (or dropped when both are there) and, when asked, the registry-owned keys
// left out.
orvane::platform::json::Value pack_manifest(const PackageManifest& manifest,
                                            bool strip_registry_fields);

// The keys the registry owns in a listing version, in the order validation reports them.
inline constexpr std::string_view kRegistryOwnedKeys[] = {"url",          "zipSHA256", "size",
                                                          "publishedAt",  "publisher", "yanked",
                                                          "yankedReason", "headers",   "signature"};

// Whether this package manager may install the package (its minKiv is at most our version).
bool supports_min_kiv(const PackageManifest& manifest);
bool supports_min_kiv(const std::optional<std::string>& min_kiv);

// True when both texts are versions and a is greater (precedence, then text).
bool is_newer_version(std::string_view a, std::string_view b);

}  // namespace kiv
