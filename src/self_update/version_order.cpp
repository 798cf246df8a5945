/*
 * Ranks two versions and reads the version text of a feed. The three numbers decide first; only on
 * a tie do the pre-release and then the build text go to compare_lists, which splits them at the
 * dots and compares them pair by pair. The first difference ends the comparison.
 */
#include "self_update/version_order.hpp"

#include <algorithm>
#include <vector>

namespace orvane::self_update {

namespace {

// Empty text gives no identifiers rather than one empty one, while "a..b" gives three with an
// empty middle. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> identifiers(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  while (true) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers compare as numbers (by length first: they may exceed 64 bits).
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // With leading zeros gone, more digits means a larger number: "10" is above "9", although
    // plain text order would say the opposite.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_lists(std::string_view a, std::string_view b) {
  const auto ia = identifiers(a);
  const auto ib = identifiers(b);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    if (int c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  }
  // Equal so far, so the longer list wins: "rc.1" is above "rc".
  if (ia.size() == ib.size()) return 0;
  return ia.size() < ib.size() ? -1 : 1;
}

}  // namespace

int compare_versions(const manifest::SemanticVersion& a, const manifest::SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // This must be settled before compare_lists, which ranks an empty list lowest and would put
  // 1.0.0 below 1.0.0-rc.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  // Semantic versioning ignores build metadata for precedence, but here it breaks ties: 1.0.0+2 is
  // above 1.0.0+1.
  return compare_lists(a.build, b.build);
}

std::expected<manifest::SemanticVersion, std::string> read_feed_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return manifest::parse_semantic_version(text);
}

}  // namespace orvane::self_update
