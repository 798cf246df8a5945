#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/semver/package_version.hpp"

namespace kiv {

// One comparison of a node-style range; `version` is empty for the comparator that matches all.
struct RangeComparator {
  enum class Op : std::uint8_t { eq, lt, le, gt, ge };
  Op op = Op::eq;
  std::optional<SemVer> version;
};

// Comparators that must all hold.
using ComparatorSet = std::vector<RangeComparator>;

// A node-style range (npm's grammar: comparators, hyphen ranges, x-ranges, tilde and caret
// ranges, sets joined by "||"). Desugaring depends on whether pre-releases are included (the
// lower bounds gain "-0"), so both forms are kept.
struct VersionRange {
  std::string text;  // as accepted, trimmed
  std::vector<ComparatorSet> sets;
  std::vector<ComparatorSet> sets_with_prereleases;
};

// Trims Unicode white space; refuses an empty text, one with two adjacent characters among '~'
// and '^', and anything npm's grammar refuses.
std::optional<VersionRange> parse_range(std::string_view text);

// npm's "satisfies". Without `include_prereleases` a pre-release matches only when a comparator
// of the same set names the same major.minor.patch with a pre-release of its own.
bool range_matches(const VersionRange& range, const SemVer& version, bool include_prereleases);
bool range_matches(const VersionRange& range, const PackageVersion& version,
                   bool include_prereleases);

}  // namespace kiv
