/*
 * Turns the locale variables of an environment into a language tag. The lookup picks one variable
 * by precedence, and a strict parser then either rewrites its value or rejects it.
 */
#include "config/date_locale.hpp"

#include <algorithm>
#include <string_view>

namespace orvane::config {

namespace {

// True for an empty text as well, so callers check the size too.
bool letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// language[_territory][.codeset][@modifier] as a tag; the codeset and the modifier say nothing
// of how a date is written.
std::optional<std::string> tag_of(std::string_view name) {
  // "de_DE.UTF-8@euro" is cut to "de_DE"; with neither mark, the whole name stays.
  name = name.substr(0, name.find_first_of(".@"));
  const std::size_t underscore = name.find('_');
  const std::string_view language = name.substr(0, underscore);
  const std::string_view territory =
      underscore == std::string_view::npos ? std::string_view{} : name.substr(underscore + 1);
  if (language.size() < 2 || language.size() > 3 || !letters(language)) return std::nullopt;
  // An underscore demands a valid territory: "es_419" passes, "de_" does not.
  if (underscore != std::string_view::npos && !((territory.size() == 2 && letters(territory)) ||
                                                (territory.size() == 3 && digits(territory)))) {
    return std::nullopt;
  }
  std::string tag;
  // Setting bit 0x20 lower-cases ASCII letters only, which the check above has ensured.
  for (const char c : language) tag += static_cast<char>(c | 0x20);
  if (!territory.empty()) tag += '-';
  for (const char c : territory) tag += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
  return tag;
}

}  // namespace

std::optional<std::string> date_locale_tag(std::span<const EnvVar> env) {
  for (const std::string_view key : {"LC_ALL", "LC_TIME", "LANG"}) {
    const auto it =
        std::find_if(env.begin(), env.end(), [&](const EnvVar& v) { return v.first == key; });
    // The first non-empty variable decides even when it yields no tag: LC_ALL=C hides
    // LANG=de_DE.UTF-8.
    if (it != env.end() && !it->second.empty()) return tag_of(it->second);
  }
  return std::nullopt;
}

}  // namespace orvane::config
