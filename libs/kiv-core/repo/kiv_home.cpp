/*
 * Finds the package manager's home from the environment, derives the paths inside it, and trims
 * trailing slashes for texts that are compared or joined.
 */
#include "kiv-core/repo/kiv_home.hpp"

#include <cstdlib>

namespace kiv {

std::expected<std::filesystem::path, KivError> kiv_home() {
  if (const char* h = std::getenv("KIV_HOME"); h != nullptr && *h != '\0')
    return std::filesystem::path(h);
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    return std::filesystem::path(h) / ".config" / "Orvane" / "kiv";
  }
  return std::unexpected(KivError::Missing{"cannot find the home directory; set KIV_HOME"});
}

std::filesystem::path config_path(const std::filesystem::path& home) {
  return home / "config.json";
}
std::filesystem::path templates_dir(const std::filesystem::path& home) {
  return home / "templates";
}
std::filesystem::path listings_cache_dir(const std::filesystem::path& home) {
  return home / "cache" / "listings";
}

// Removes all trailing slashes, so "a//" gives "a" and "/" gives an empty view. The result points
// into the caller's characters, which must outlive it.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_same_text(std::string_view a, std::string_view b) {
  return without_trailing_slashes(a) == without_trailing_slashes(b);
}

}  // namespace kiv
