/*
 * Decides whether one version text ranks below another. is_older cleans both texts, parses them
 * and hands them to compare, which goes from major, minor and patch to the pre-release and at last
 * the build metadata. Those last two are dotted lists, split into identifiers and compared pair by
 * pair; the first difference settles the order.
 */
#include "updates/version_order.hpp"

#include <algorithm>
#include <compare>
#include <string>
#include <vector>

#include "manifest/semantic_version.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::updates {

namespace {

// Trimming comes first, since a leading space would hide the "v": " v1.2.0" becomes "1.2.0". A
// capital "V" is kept.
std::string_view normalised(std::string_view text) {
  text = platform::text::trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  // An empty text gives no identifiers, not a single empty one, so in compare_lists it ranks below
  // any list that has some.
  if (s.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    out.push_back(
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// An empty identifier, as in "a..b", is no number and is compared as a word.
bool numeric(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers by value (any length), numbers below words, words in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = numeric(a), nb = numeric(b);
  if (na && nb) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    // With leading zeros gone, more digits mean a larger number, so "10" beats "9" by 2 digits to
    // 1. Nothing is converted to an integer, so long numbers cannot overflow.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Identifier by identifier; when one list is a prefix of the other, the longer ranks higher.
std::strong_ordering compare_lists(std::string_view a, std::string_view b) {
  const auto ia = split(a), ib = split(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    if (auto c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  }
  // "rc" against "rc.1" agrees on the first identifier, and then 1 < 2 puts "rc" lower.
  return ia.size() <=> ib.size();
}

std::strong_ordering compare(const manifest::SemanticVersion& a,
                             const manifest::SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
  // Semantic Versioning ignores build metadata in its ordering; here it counts, so 1.0.0 ranks
  // below 1.0.0+5.
  return compare_lists(a.build, b.build);
}

}  // namespace

bool is_older(std::string_view available, std::string_view installed) {
  auto a = manifest::parse_semantic_version(normalised(available));
  auto i = manifest::parse_semantic_version(normalised(installed));
  if (!a || !i) return false;
  // Equal versions give false. "1.2.0-rc.2" against an installed "1.2.0-rc.10" gives true, because
  // 2 and 10 are compared as numbers.
  return compare(*a, *i) < 0;
}

}  // namespace orvane::updates
