/*
 * Tells whether a path would collide with the engine's own files: the two suffixes count at any
 * depth, the state file's names only as the first component.
 */
#include "quarn-core/install/engine_files.hpp"

#include "quarn-core/text/unicode_lower.hpp"

namespace quarn::engine_files {

bool is_state_temp(std::string_view name) {
  if (name == kStateTemp) return true;
  constexpr std::string_view prefix = "..ovsync.";
  constexpr std::string_view suffix = ".tmp";
  // Any 12 characters may stand between prefix and suffix, which makes 25 in all.
  return name.size() == prefix.size() + 12 + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

bool clashes_with_engine_files(std::string_view canonical_path) {
  const std::string lower = unicode_lower(canonical_path);
  if (lower.ends_with(kPartSuffix) || lower.ends_with(kAsideSuffix)) return true;
  const std::string_view first = std::string_view(lower).substr(0, lower.find('/'));
  return first == kStateFile || is_state_temp(first);
}

}  // namespace quarn::engine_files
