/*
 * Derives the texts that identify a project: a comparable key from its path, and a cache namespace
 * prefix from its folder name and editor version. The linked-project lookups compare keys instead
 * of raw paths, so entries written with different separators still match. They scan the list from
 * the front, and the first match wins.
 */
#include "kiv-core/accelerator/link_keys.hpp"

#include <fmt/format.h>

#include "platform/text/utf8.hpp"

namespace kiv::accelerator {

namespace text = orvane::platform::text;

std::string project_path_key(const std::filesystem::path& path) {
  std::string key = text::to_utf8_lossy(path.string());
  // Backslashes are turned first so that a trailing one is trimmed too: "C:\Game\" becomes
  // "C:/Game". The root "/" becomes an empty key.
  for (auto& c : key) {
    if (c == '\\') c = '/';
  }
  while (key.ends_with('/')) key.pop_back();
  return key;
}

bool is_same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares text only: letter case counts, and ".." or symbolic links are not resolved.
  return project_path_key(a) == project_path_key(b);
}

// The pointer leads into the caller's vector and is valid only until that vector changes.
const std::pair<std::string, LinkedProject>* find_linked_entry(const LinkedMap& linked,
                                                               const std::filesystem::path& path) {
  for (const auto& entry : linked) {
    if (is_same_path(entry.first, path)) return &entry;
  }
  return nullptr;
}

std::optional<std::pair<std::string, LinkedProject>> take_linked_entry(
    LinkedMap& linked, const std::filesystem::path& path) {
  for (auto it = linked.begin(); it != linked.end(); ++it) {
    if (is_same_path(it->first, path)) {
      // Moved out before the erase, which invalidates the iterator.
      auto entry = std::move(*it);
      linked.erase(it);
      return entry;
    }
  }
  return std::nullopt;
}

std::string namespace_slug(std::string_view name) {
  const std::string clean = text::to_utf8_lossy(text::trim(name));
  std::string out;
  bool last_replaced = false;
  std::size_t i = 0;
  while (i < clean.size()) {
    std::size_t len = 1;
    const char32_t cp = text::decode_first(std::string_view(clean).substr(i), len);
    // A zero length still moves on by one byte, so the loop ends.
    if (len == 0) len = 1;
    i += len;
    const bool keep = (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') ||
                      (cp >= U'0' && cp <= U'9') || cp == U'-' || cp == U'.' || cp == U'_';
    // For example "My  Game!" gives "My_Game_" here, as the two spaces share one "_", and the trim
    // below leaves "My_Game".
    if (keep) {
      out += static_cast<char>(cp);
      last_replaced = false;
    } else if (!out.empty() && !last_replaced) {
      out += '_';
      last_replaced = true;
    }
  }
  while (out.ends_with('_')) out.pop_back();
  if (out.size() > 64) out.resize(64);  // every character kept is one byte
  if (out.empty()) return "project";
  return out;
}

std::string namespace_prefix_for(bool per_project, std::string_view folder_name,
                                 const std::optional<UnityVersion>& version) {
  const std::string base = per_project ? namespace_slug(folder_name) : std::string("orvane");
  if (!version) return base;
  // A per-project folder "My Game" with version 2022.3 gives "My_Game_2022.3".
  return fmt::format("{}_{}.{}", base, version->major, version->minor);
}

}  // namespace kiv::accelerator
