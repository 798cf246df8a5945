/*
 * Parses semantic versions strictly and writes them back. The helpers take a view by reference and
 * cut off what they have read, so parse_semantic_version works from left to right and anything
 * left at the end is an error. Text that parses comes back unchanged from to_string.
 */
#include "manifest/semantic_version.hpp"

#include <fmt/format.h>

#include <charconv>
#include "platform/text/ascii.hpp"

namespace orvane::manifest {

namespace {

using orvane::platform::text::is_ascii_digit;
bool is_identifier_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Cuts the digits off `s` only on success; on an error `s` is left as it was.
std::expected<std::uint64_t, std::string> number(std::string_view& s, std::string_view what) {
  std::size_t n = 0;
  while (n < s.size() && is_ascii_digit(s[n])) ++n;
  if (n == 0) {
    if (s.empty())
      return std::unexpected(fmt::format("unexpected end of input while parsing {}", what));
    return std::unexpected(fmt::format("unexpected character '{}' while parsing {}", s[0], what));
  }
  // "0" passes, "01" does not.
  if (n > 1 && s[0] == '0') return std::unexpected(fmt::format("invalid leading zero in {}", what));
  std::uint64_t v = 0;
  // Only digits get here, so overflow is the one way to fail: 18446744073709551616 is the first
  // value refused.
  if (std::from_chars(s.data(), s.data() + n, v).ec != std::errc{}) {
    return std::unexpected(fmt::format("value of {} exceeds u64", what));
  }
  s.remove_prefix(n);
  return v;
}

// Dot-separated identifiers up to `stop` (or the end); none may be empty.
std::expected<std::string, std::string> identifiers(std::string_view& s, char stop,
                                                    std::string_view what) {
  // find gives npos when `stop` is absent, and min turns that into the end. With "rc.1+b5" and
  // '+', the part is "rc.1" and "+b5" stays in `s`.
  const std::size_t end = std::min(s.find(stop), s.size());
  const std::string_view part = s.substr(0, end);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = std::min(part.find('.', start), part.size());
    const std::string_view id = part.substr(start, dot - start);
    // Catches an empty part, "a..b" and also "a.", where the last round starts at the end of the
    // part.
    if (id.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", what));
    for (char c : id) {
      if (!is_identifier_char(c)) {
        return std::unexpected(fmt::format("unexpected character '{}' in {}", c, what));
      }
    }
    if (dot == part.size()) break;
    start = dot + 1;
  }
  s.remove_prefix(end);
  return std::string(part);
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view s = text;
  const std::pair<std::uint64_t*, std::string_view> parts[] = {{&v.major, "major version number"},
                                                               {&v.minor, "minor version number"},
                                                               {&v.patch, "patch version number"}};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = number(s, parts[i].second);
    if (!n) return std::unexpected(std::move(n.error()));
    *parts[i].first = *n;
    // The patch number is last and needs no dot after it.
    if (i < 2) {
      if (s.empty() || s[0] != '.') {
        return std::unexpected(fmt::format("expected '.' after {}", parts[i].second));
      }
      s.remove_prefix(1);
    }
  }
  // The pre-release must be tried before the build: in "1.2.3+a-b" the "-" belongs to the build.
  if (s.starts_with('-')) {
    s.remove_prefix(1);
    auto pre = identifiers(s, '+', "pre-release identifier");
    if (!pre) return std::unexpected(std::move(pre.error()));
    v.pre_release = std::move(*pre);
  }
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // NUL serves as a stop that ordinary text does not contain, so the build takes all the rest; a
    // real NUL is left over for the check below.
    auto build = identifiers(s, '\0', "build metadata");
    if (!build) return std::unexpected(std::move(build.error()));
    v.build = std::move(*build);
  }
  if (!s.empty()) {
    return std::unexpected(
        fmt::format("unexpected character '{}' after patch version number", s[0]));
  }
  return v;
}

}  // namespace orvane::manifest
