/*
 * Parses strict semantic versions and orders them. parse_version limits the length and keeps the
 * original text beside the parts that parse_strict splits off; parse_strict accepts a text whole
 * or not at all. Ordering goes through compare_precedence, which ignores build metadata, and then
 * through the text, so that differently written versions do not tie.
 */
#include "kiv-core/semver/package_version.hpp"

#include <charconv>
#include <cstdlib>
#include "platform/text/ascii.hpp"

namespace kiv {

namespace {

constexpr std::size_t kMaxLength = 256;

using orvane::platform::text::is_ascii_digit;
bool is_ident_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for the empty string, so callers must rule that out first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// Accepts "0" and "10" but not "", "01" or "00".
bool is_number(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

// A major, minor or patch number: "0" or digits without a leading zero, at most 2^53 - 1.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_number(s)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports values too large for 64 bits; the last test catches those that fit but
  // exceed the limit.
  if (ec != std::errc() || p != s.data() + s.size() || v > kMaxVersionNumber) return std::nullopt;
  return v;
}

// Empty pieces are passed on too: "1..2" gives "1", "" and "2", and "" gives one empty piece, so
// the callback must refuse them. Stops at the first refusal.
template <class F>
bool split_dots(std::string_view s, F each) {
  while (true) {
    const auto dot = s.find('.');
    if (!each(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

std::optional<SemVer> parse_strict(std::string_view text) {
  SemVer v;
  std::string_view main = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // Build metadata is cut off first because it may contain a dash: `1.0.0+a-b` has no prerelease,
  // while `1.0.0-a-b` has the single identifier `a-b`.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build = text.substr(plus + 1);
    main = text.substr(0, plus);
    has_build = true;
  }
  if (auto dash = main.find('-'); dash != std::string_view::npos) {
    pre = main.substr(dash + 1);
    main = main.substr(0, dash);
    // The flag tells `1.0.0-` from `1.0.0`: the first has an empty prerelease and is refused.
    has_pre = true;
  }
  int part = 0;
  std::uint64_t nums[3] = {};
  const bool main_ok = split_dots(main, [&](std::string_view s) {
    // Refuses a fourth number before it could be written past the array; too few, as in `1.2`, are
    // caught after the split.
    if (part >= 3) return false;
    auto n = number(s);
    if (!n) return false;
    nums[part++] = *n;
    return true;
  });
  if (!main_ok || part != 3) return std::nullopt;
  v.major = nums[0];
  v.minor = nums[1];
  v.patch = nums[2];
  if (has_pre) {
    const bool ok = split_dots(pre, [&](std::string_view s) {
      if (s.empty()) return false;
      for (char c : s) {
        if (!is_ident_char(c)) return false;
      }
      PrereleaseId id;
      id.text = std::string(s);
      if (all_digits(s)) {
        if (!is_number(s)) return false;  // a leading zero
        id.numeric = true;
        // strtod takes more digits than a 64-bit integer holds, so a long numeric identifier
        // parses instead of failing.
        id.number = std::strtod(id.text.c_str(), nullptr);
      }
      v.prerelease.push_back(std::move(id));
      return true;
    });
    if (!ok) return std::nullopt;
  }
  if (has_build) {
    const bool ok = split_dots(build, [&](std::string_view s) {
      // Unlike in a prerelease, leading zeros are fine here: `1.0.0+001` is accepted.
      if (s.empty()) return false;
      for (char c : s) {
        if (!is_ident_char(c)) return false;
      }
      v.build.emplace_back(s);
      return true;
    });
    if (!ok) return std::nullopt;
  }
  return v;
}

// Numbers compare by value, so 9 comes before 10, and rank below identifiers with letters or
// dashes; those compare as text.
std::strong_ordering compare_ids(const PrereleaseId& a, const PrereleaseId& b) {
  if (a.numeric && b.numeric) {
    if (a.number < b.number) return std::strong_ordering::less;
    if (a.number > b.number) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
  }
  if (a.numeric) return std::strong_ordering::less;
  if (b.numeric) return std::strong_ordering::greater;
  return a.text.compare(b.text) <=> 0;
}

}  // namespace

// Leaves out build metadata, so `1.0.0+a` and `1.0.0+b` both give `1.0.0`.
std::string SemVer::canonical() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) {
    out += i == 0 ? '-' : '.';
    out += prerelease[i].text;
  }
  return out;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.prerelease.empty() && b.prerelease.empty()) return std::strong_ordering::equal;
  if (a.prerelease.empty()) return std::strong_ordering::greater;
  if (b.prerelease.empty()) return std::strong_ordering::less;
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_ids(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  }
  // When all shared identifiers tie, the longer list ranks higher: `1.0.0-alpha` is below
  // `1.0.0-alpha.1`.
  return a.prerelease.size() <=> b.prerelease.size();
}

// The text breaks ties in precedence, so `1.0.0` sorts below `1.0.0+a` and sorting gives the same
// order every time.
std::strong_ordering operator<=>(const PackageVersion& a, const PackageVersion& b) {
  if (auto c = compare_precedence(a.parsed, b.parsed); c != 0) return c;
  return a.text.compare(b.text) <=> 0;
}

std::optional<PackageVersion> parse_version(std::string_view text) {
  if (text.size() > kMaxLength) return std::nullopt;
  auto v = parse_strict(text);
  if (!v) return std::nullopt;
  return PackageVersion{std::string(text), std::move(*v)};
}

// False for ranges and partial versions such as `^1.2.3` or `1.2`.
bool is_exact_version(std::string_view text) {
  return parse_strict(text).has_value();
}

bool is_prerelease(const PackageVersion& v) {
  return !v.parsed.prerelease.empty();
}

// Returns the position of the first plus sign without checking that the text is a version.
std::optional<std::size_t> find_build_metadata(std::string_view text) {
  const auto p = text.find('+');
  if (p == std::string_view::npos) return std::nullopt;
  return p;
}

}  // namespace kiv
