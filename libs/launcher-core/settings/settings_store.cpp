/*
 * Loads and saves the settings record, supplies its defaults and answers lookups on it.
 * read_settings sorts the state of the file into three outcomes: no file, a file that cannot be
 * used, or a decoded record whose megabyte cap is converted to bytes. load_settings adds the first
 * write where there was no file. The lookups and prune_launch_overrides work on a record the
 * caller passes in, so saving a change is left to the caller.
 */
#include "launcher-core/settings/settings_store.hpp"

#include <limits>

#include "launcher-core/settings/folders.hpp"
#include "launcher-core/settings/settings_json.hpp"
#include "platform/log/log.hpp"

namespace orvane::core {

namespace log = platform::log;

namespace {
constexpr std::string_view kLog = "orvane::core::settings";
}

Settings default_settings() {
  Settings s;
  // Without a home folder the library folder would be relative to wherever the launcher was
  // started, the file-system root as often as not: no default then, until the user picks one.
  if (const auto library = resolve_library_dir(); library.is_absolute())
    s.default_install_dir = library;
  s.ugc_cache_dir = resolve_ugc_cache_dir();
  return s;
}

Settings load_settings() {
  StoredSettings stored = read_settings();
  if (stored.unsaved) save_initial_settings(stored.settings);
  return std::move(stored.settings);
}

void save_initial_settings(const Settings& settings) {
  if (auto saved = save_settings(settings); !saved) {
    log::warn(kLog, "could not write initial settings.json - using in-memory defaults only",
              {{"e", saved.error().chain()}});
  }
}

StoredSettings read_settings() {
  // Resolved once, so that the file set aside below is the one that was read.
  const auto path = resolve_settings_path();
  auto read = read_json_file(path, settings_from_json);
  // The result has two layers: the outer one fails when the file cannot be read or decoded, the
  // inner one is empty when there is no file.
  if (!read) {
    const std::string e = read.error().chain();
    auto aside = keep_aside(path);
    if (aside) {
      log::warn(kLog, "settings.json could not be parsed - falling back to defaults (existing file kept aside)",
                {{"e", e}, {"path", path.string()}, {"kept_as", aside->string()}});
    } else {
      log::warn(kLog, "settings.json could not be parsed - falling back to defaults (existing file left in place)",
                {{"e", e}, {"path", path.string()}, {"keep_aside_error", aside.error().chain()}});
    }
    Settings s = default_settings();
    // The unreadable file may have had the channel switched off; do not open it unasked.
    s.session_channel_enabled = false;
    // Not marked unsaved, so load_settings does not write the defaults. That matters when
    // keep_aside failed and the user's file is still at this path.
    return {std::move(s), false};
  }
  if (!*read) return {default_settings(), true};
  Settings s = std::move(**read);
  // The byte cap wins when both are present; the megabyte value is used only in its absence.
  if (!s.bandwidth_cap_bytes_per_sec && s.bandwidth_cap_mb_per_sec) {
    const std::uint64_t mb = *s.bandwidth_cap_mb_per_sec;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // The division tests for overflow before multiplying. 5 becomes 5000000; the largest value
    // multiplied is 18446744073709, and anything above it is held at the 64-bit maximum instead of
    // wrapping to a small cap.
    s.bandwidth_cap_bytes_per_sec = mb > kMax / 1000000 ? kMax : mb * 1000000;
  }
  // Cleared even when it was not used, so after a load only the byte cap counts.
  s.bandwidth_cap_mb_per_sec.reset();
  return {std::move(s), false};
}

std::expected<void, ContextError> save_settings(const Settings& settings) {
  return write_json_atomic(resolve_settings_path(), settings_to_json(settings));
}

std::string lookup_selected_branch(const Settings& s, std::string_view app_id,
                                   std::string_view default_branch) {
  if (auto it = s.selected_branches.find(std::string(app_id)); it != s.selected_branches.end()) {
    return it->second;
  }
  return std::string(default_branch);
}

// nullopt means that nothing was selected, which differs from a selected profile with the empty
// id.
std::optional<std::string> lookup_selected_profile(const Settings& s, std::string_view app_id) {
  if (auto it = s.selected_profiles.find(std::string(app_id)); it != s.selected_profiles.end()) {
    return it->second;
  }
  return std::nullopt;
}

std::map<std::string, LaunchOverrides> lookup_launch_overrides(const Settings& s,
                                                               std::string_view app_id) {
  if (auto it = s.launch_overrides.find(std::string(app_id)); it != s.launch_overrides.end()) {
    return it->second;
  }
  return {};
}

std::optional<CustomGame> find_custom_game(const Settings& s, std::string_view id) {
  // With duplicate ids the first in the list wins.
  for (const auto& g : s.custom_games) {
    if (g.id == id) return g;
  }
  return std::nullopt;
}

// "/games/" gives "/games/OrvaneLibrary", while "/x/OrvaneLibrary//" is returned as it came,
// slashes included. For "/" the loop keeps the one slash, the last component is empty, and the
// result is "/OrvaneLibrary".
std::filesystem::path append_library_folder(const std::filesystem::path& root) {
  std::string_view text = root.native();
  while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
  const auto slash = text.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (last == "OrvaneLibrary") return root;
  return root / "OrvaneLibrary";
}

std::expected<std::filesystem::path, std::string> compose_install_dir(
    const std::filesystem::path& base, std::string_view display_name) {
  if (!base.is_absolute()) return std::unexpected(std::string(kNoInstallFolderText));
  if (display_name.empty()) {
    return std::unexpected(
        std::string("This game has no name, so no install folder can be made for it."));
  }
  std::string safe;
  safe.reserve(display_name.size());
  for (std::size_t i = 0; i < display_name.size();) {
    const auto c = static_cast<unsigned char>(display_name[i]);
    // The ranges are spelled out so that the locale has no say. Dots and slashes are replaced too,
    // so ".." becomes "__" and the name stays one component below base. "Café 3-D" gives
    // "Caf__3-D".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    safe += keep ? static_cast<char>(c) : '_';
    // One "_" per character, however many bytes it takes in UTF-8.
    std::size_t step = 1;
    // A lead byte takes its continuation bytes along, up to four bytes in all. A continuation byte
    // without a lead is stepped over alone and gets its own "_".
    if (c >= 0xC0) {
      while (i + step < display_name.size() &&
             (static_cast<unsigned char>(display_name[i + step]) & 0xC0) == 0x80 && step < 4) {
        ++step;
      }
    }
    i += step;
  }
  return base / safe;
}

bool prune_launch_overrides(Settings& s, std::string_view app_id,
                            const std::set<std::string, std::less<>>& offered) {
  auto kept = [&](const std::string& profile) {
    return profile.empty() || profile == "custom" || offered.contains(profile);
  };
  bool changed = false;
  if (auto it = s.launch_overrides.find(std::string(app_id)); it != s.launch_overrides.end()) {
    changed = std::erase_if(it->second, [&](const auto& entry) { return !kept(entry.first); }) > 0;
    // An app left without overrides loses its entry, so no empty object is saved for it.
    if (it->second.empty()) s.launch_overrides.erase(it);
  }
  // The same rule applies to the selection: once erased, lookup_selected_profile gives nullopt for
  // the app.
  if (auto it = s.selected_profiles.find(std::string(app_id));
      it != s.selected_profiles.end() && !kept(it->second)) {
    s.selected_profiles.erase(it);
    changed = true;
  }
  return changed;
}

}  // namespace orvane::core
