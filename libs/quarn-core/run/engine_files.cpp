/*
 * Builds and recognises the names the engine reserves in an install directory. Staged names depend
 * only on the file name and suffix, so they can be recomputed later; manifest paths are tested
 * against the reserved names by suffix and top-level component.
 */
#include "quarn-core/run/engine_files.hpp"

#include <fmt/format.h>

#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/text/unicode_lower.hpp"
#include "quarn-core/types/multihash.hpp"

namespace quarn::engine_files {

bool is_state_temp(std::string_view name) {
  if (name == kStateTemp) return true;
  constexpr std::string_view prefix = "..ovsync.";
  constexpr std::string_view suffix = ".tmp";
  // 9 + 12 + 4 = 25 characters; the exact length keeps prefix and suffix from overlapping. The
  // middle twelve are not examined.
  return name.size() == prefix.size() + 12 + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

std::string staged_name(std::string_view file_name, std::string_view suffix) {
  if (file_name.size() + suffix.size() <= kMaxNameBytes) return fmt::format("{}{}", file_name, suffix);
  constexpr std::size_t kDigestDigits = 16;
  // With ".ovpart" this reserves 7 + 1 + 16 = 24 bytes. The subtraction is unsigned, so the suffix
  // must leave room for "~" and the digits.
  std::size_t keep = kMaxNameBytes - suffix.size() - 1 - kDigestDigits;
  // Not inside a UTF-8 sequence: the name stays text.
  while (keep > 0 && (static_cast<unsigned char>(file_name[keep]) & 0xC0) == 0x80) --keep;
  const Digest d = Multihash::of(file_name).digest();
  std::string out(file_name.substr(0, keep));
  out += '~';
  for (std::size_t i = 0; i < kDigestDigits / 2; ++i) out += fmt::format("{:02x}", d[i]);
  out += suffix;
  return out;
}

bool clashes_with_engine_files(std::string_view canonical_path) {
  const std::string lower = unicode_lower(canonical_path);
  if (lower.ends_with(kPartSuffix) || lower.ends_with(kAsideSuffix)) return true;
  // Without a slash, find gives npos and the whole path is taken. ".OVSYNC/x" clashes,
  // "data/.ovsync" does not.
  const std::string_view first = std::string_view(lower).substr(0, lower.find('/'));
  return first == kStateFile || first == kAsideFolder || is_state_temp(first);
}

}  // namespace quarn::engine_files
