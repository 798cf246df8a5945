#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::manifest {

// MAJOR.MINOR.PATCH with optional "-pre.release" and "+build" parts.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty for a release
  std::string build;        // without the "+"

  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Numbers without leading zeros; pre-release and build identifiers of [0-9A-Za-z-], none empty.
// The error names what was wrong ("unexpected character 'x' while parsing minor version number").
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace orvane::manifest
