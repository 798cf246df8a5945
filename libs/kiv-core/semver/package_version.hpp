#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// One dot-separated pre-release identifier: a number (lower than any text) or a text (compared
// byte by byte). Numbers may have any length; like npm's module they compare as the nearest
// double, which is exact up to 2^53.
struct PrereleaseId {
  bool numeric = false;
  double number = 0;
  std::string text;

  friend bool operator==(const PrereleaseId&, const PrereleaseId&) = default;
};

// A parsed semantic version: numbers, pre-release identifiers and build identifiers. The three
// numbers are at most 2^53 - 1, the largest npm accepts.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<PrereleaseId> prerelease;
  std::vector<std::string> build;

  // The version without build metadata, numbers as digits ("1.2.3-beta.1").
  std::string canonical() const;
};

// Semantic-version precedence: numbers, then pre-release (a release is above its pre-releases);
// build metadata is ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// A package version: the exact text that was accepted, and its parsed form.
struct PackageVersion {
  std::string text;
  SemVer parsed;

  // Precedence, then the texts byte by byte; equal only when both agree.
  friend std::strong_ordering operator<=>(const PackageVersion& a, const PackageVersion& b);
  friend bool operator==(const PackageVersion& a, const PackageVersion& b) {
    return (a <=> b) == 0;
  }
};

inline constexpr std::uint64_t kMaxVersionNumber = 9007199254740991ull;  // 2^53 - 1

// A strict Semantic Versioning 2.0.0 text of at most 256 bytes, with nothing around it, whose
// three numbers are at most kMaxVersionNumber.
std::optional<PackageVersion> parse_version(std::string_view text);

// Whether the text follows the strict grammar (without the length limit or building a version).
bool is_exact_version(std::string_view text);

bool is_prerelease(const PackageVersion& v);

// The position of the first '+', or none.
std::optional<std::size_t> find_build_metadata(std::string_view text);

}  // namespace kiv
