/*
 * Judges from a launch profile's id and name alone whether it starts the game in VR. The long
 * runtime names are sought anywhere in the text with white space squeezed out, then the short
 * marks as whole words with it kept.
 */
#include "game/vr_profile.hpp"

#include "platform/text/utf8.hpp"
#include "quarn-core/text/unicode_lower.hpp"

namespace orvane::game {

namespace text = platform::text;

namespace {

bool is_ascii_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string profile_mention_text(const quarn::LaunchProfile& profile) {
  const std::string lowered = quarn::unicode_lower(profile.id + profile.name);
  std::string out;
  std::string_view rest = lowered;
  while (!rest.empty()) {
    const std::size_t n = text::valid_sequence_length(rest);
    // A byte that starts no valid UTF-8 sequence is kept as it is; stepping over just that byte
    // keeps the loop moving.
    if (n == 0) {
      out.push_back(rest.front());
      rest.remove_prefix(1);
      continue;
    }
    std::size_t len = 0;
    if (!text::is_unicode_whitespace(text::decode_first(rest, len))) out.append(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  return out;
}

bool is_vr_profile(const quarn::LaunchProfile& profile) {
  const std::string mention = profile_mention_text(profile);
  for (std::string_view word : {"openxr", "openvr", "steamvr"}) {
    if (mention.find(word) != std::string::npos) return true;
  }
  // The space stops id and name from fusing: "1" and "VR" give the word "vr", where "1vr" would
  // not match.
  const std::string spaced = quarn::unicode_lower(profile.id + " " + profile.name);
  std::size_t i = 0;
  while (i < spaced.size()) {
    while (i < spaced.size() && !is_ascii_word_char(spaced[i])) ++i;
    const std::size_t start = i;
    while (i < spaced.size() && is_ascii_word_char(spaced[i])) ++i;
    const std::string_view word = std::string_view(spaced).substr(start, i - start);
    if (word == "vr" || word == "xr") return true;
  }
  return false;
}

}  // namespace orvane::game
