#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "launcher-core/vdf/binary_vdf.hpp"

namespace orvane::steamvr {

// What one Steam library entry of the launcher should hold.
struct SteamShortcutSpec {
  std::string exe;            // the executable's path in double quotes
  std::string exe_file_name;  // its last component, to recognise existing entries
  std::string start_dir;      // its folder in double quotes, or empty
  std::string app_name;
  std::string mode;  // "vr" or "desktop"
  std::uint32_t appid = 0;
  std::int32_t open_vr = 0;
};

using SteamShortcutSpecs = std::array<SteamShortcutSpec, 2>;

inline constexpr std::string_view kUnreadableShortcuts =
    "shortcuts.vdf is not binary VDF this can read; left alone";

// The launch link a Steam or SteamVR entry carries: ov-launcher://launch/<Pellix>?mode=<mode>.
std::string pellix_launch_link(std::string_view mode);

// CRC-32 (zlib's) of exe followed by name, with bit 31 set.
std::uint32_t shortcut_appid(std::string_view exe, std::string_view name);

SteamShortcutSpec build_steam_shortcut_spec(const std::filesystem::path& executable,
                                            std::string_view app_name, std::string_view mode,
                                            bool open_vr);
// "PELLIX" (VR) then "PELLIX Desktop", both for this executable.
SteamShortcutSpecs launcher_shortcut_specs(const std::filesystem::path& executable);

// Brings a library entry up to date: the launcher's keys are set (in place when present, any
// letter case), the keys Steam keeps (play time, tags, ...) only added when missing.
void build_steam_shortcut_entry(const SteamShortcutSpec& spec, core::VdfValue& value,
                                std::string_view icon);

// The appid an entry stands for: its own "appid" when it has one, else the one its Exe and
// AppName give.
std::uint32_t existing_shortcut_appid(const core::VdfValue& value);

// The five grid pictures of an appid: wide, portrait, hero, logo, icon.
std::array<std::filesystem::path, 5> steam_grid_art_paths(const std::filesystem::path& grid,
                                                          std::uint32_t appid);

// Puts the two entries and their pictures into one user's config folder (enabled) or takes
// them out. With `write` false nothing is touched and the answer says whether a write would
// change anything. Fails with the system's text, or kUnreadableShortcuts, leaving the file be;
// a file of more entries than core::kMaxVdfEntries fails as one over the size cap.
std::expected<bool, std::string> write_steam_shortcut(const std::filesystem::path& config_dir,
                                                      const SteamShortcutSpecs& specs, bool enabled,
                                                      bool write);

}  // namespace orvane::steamvr
