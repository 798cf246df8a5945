/*
 * Parses Unity editor versions, prints them and decides whether a project's version satisfies a
 * package's requirement. A text is cut at its first two dots into major, minor and an optional
 * release, and the numbers go through one 32-bit parser; a piece that fails makes the whole parse
 * return nothing. The requirement check compares the parsed fields in order and ranks release
 * letters instead of comparing their character codes.
 */
#include "kiv-core/semver/unity_version.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace kiv {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An unsigned 32-bit decimal number: one leading '+' allowed, leading zeros allowed.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // A lone "+" becomes empty here and fails on the next line, while "+07" gives 7.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v below 2^32 before the next multiplication, so the 64-bit
    // sum can't wrap however long the text is.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::string UnityVersion::display() const {
  if (!release) return fmt::format("{}.{}", major, minor);
  return fmt::format("{}.{}.{}{}{}", major, minor, release->patch, release->letter, release->build);
}

int release_letter_rank(char letter) {
  static constexpr int kRanks[16] = {0, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3};
  if (letter >= 'a' && letter <= 'p') return kRanks[letter - 'a'];
  return 1;
}

std::optional<UnityRelease> parse_unity_release(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && !is_ascii_letter(text[at])) ++at;
  if (at == text.size()) return std::nullopt;
  const auto patch = parse_u32(text.substr(0, at));
  const std::string_view rest = text.substr(at + 1);
  if (!patch || rest.empty()) return std::nullopt;
  // parse_u32 must reach the end on digits alone, so "9f1" gives build 1 but "9f1c1" fails at the
  // second letter.
  const auto build = parse_u32(rest);
  if (!build) return std::nullopt;
  return UnityRelease{*patch, text[at], *build};
}

std::optional<UnityVersion> parse_unity_version(std::string_view text) {
  text = orvane::platform::text::trim(text);
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_u32(text.substr(0, dot));
  if (!major) return std::nullopt;
  const std::string_view rest = text.substr(dot + 1);
  const auto dot2 = rest.find('.');
  UnityVersion v{*major, 0, std::nullopt};
  const auto minor = parse_u32(rest.substr(0, dot2));
  if (!minor) return std::nullopt;
  v.minor = *minor;
  if (dot2 != std::string_view::npos) {
    v.release = parse_unity_release(rest.substr(dot2 + 1));
    if (!v.release) return std::nullopt;
  }
  return v;
}

std::optional<UnityVersion> parse_unity_major_minor(std::string_view text) {
  auto v = parse_unity_version(text);
  if (!v || v->release) return std::nullopt;
  // parse_unity_version trims its input and lets a '+' through, so the raw text is checked again:
  // " 6000.5" and "+6000.5" parse above but fail here.
  const auto dot = text.find('.');
  auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (dot == std::string_view::npos || !digits(text.substr(0, dot)) ||
      !digits(text.substr(dot + 1))) {
    return std::nullopt;
  }
  return v;
}

bool meets_unity_requirement(const UnityVersion& project, const UnityVersion& required,
                             const std::optional<std::string>& required_release) {
  if (project.major != required.major) return project.major > required.major;
  if (project.minor != required.minor) return project.minor > required.minor;
  if (!required_release) return true;
  const auto need = parse_unity_release(*required_release);
  // A required release that doesn't parse, or a project known only by major.minor, takes the
  // release out of the decision, and the equal major.minor is enough.
  if (!need || !project.release) return true;
  const UnityRelease& have = *project.release;
  if (have.patch != need->patch) return have.patch > need->patch;
  // With equal patches the letter outweighs the build: 9f1 meets 9b5 because f ranks 2 and b ranks
  // 1.
  const int a = release_letter_rank(have.letter), b = release_letter_rank(need->letter);
  if (a != b) return a > b;
  return have.build >= need->build;
}

bool eq_ignore_case_trimmed(std::string_view a, std::string_view b) {
  return orvane::platform::text::iequals_ascii(orvane::platform::text::trim(a),
                                               orvane::platform::text::trim(b));
}

bool optional_text_matches(const std::optional<std::string>& a, std::string_view b) {
  return a && eq_ignore_case_trimmed(*a, b);
}

}  // namespace kiv
