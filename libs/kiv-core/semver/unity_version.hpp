#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The release part of a Unity version: 9f1 is patch 9, letter f, build 1.
struct UnityRelease {
  std::uint32_t patch = 0;
  char letter = 'f';
  std::uint32_t build = 0;

  friend bool operator==(const UnityRelease&, const UnityRelease&) = default;
};

// A Unity editor version such as 6000.5.9f1, or a major.minor requirement such as 6000.5.
struct UnityVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::optional<UnityRelease> release;

  // "6000.5", or "6000.5.9f1".
  std::string display() const;

  friend bool operator==(const UnityVersion&, const UnityVersion&) = default;
};

// How release letters rank: a (alpha) 0, f (final) 2, p (patch) 3, any other character 1.
int release_letter_rank(char letter);

std::optional<UnityRelease> parse_unity_release(std::string_view text);
std::optional<UnityVersion> parse_unity_version(std::string_view text);
// Only digits, one '.', digits; no release, no white space.
std::optional<UnityVersion> parse_unity_major_minor(std::string_view text);

// Whether a project on `project` may use a package that needs `required` (major.minor only)
// with the optional release text `required_release`.
bool meets_unity_requirement(const UnityVersion& project, const UnityVersion& required,
                             const std::optional<std::string>& required_release);

// Equal after trimming Unicode white space, ASCII letters compared without case.
bool eq_ignore_case_trimmed(std::string_view a, std::string_view b);
bool optional_text_matches(const std::optional<std::string>& a, std::string_view b);

}  // namespace kiv
