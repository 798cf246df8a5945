/*
 * Edits the binary list in which Steam keeps non-Steam programs, together with the pictures stored
 * for them. The list is read whole, the launcher's own entries are taken out, updated and put back
 * under their keys, and the result is serialised and compared with the original bytes. Pictures
 * are then compared and written, and those of outdated app ids removed. The app id ties these
 * parts together: it comes from the quoted program path and the name, and it forms the picture
 * file names. With writing off, the same path only reports whether anything would change.
 */
#include "steamvr/steam_shortcut.hpp"

#include <zlib.h>

#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "config/app_config.hpp"
#include "platform/error/context_error.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "steamvr/art/steam_art.hpp"
#include "steamvr/file_bytes.hpp"

namespace orvane::steamvr {

namespace fs = std::filesystem;
namespace log = platform::log;
namespace text = platform::text;
using core::VdfEntry;
using core::VdfValue;

namespace {

constexpr std::string_view kLog = "orvane::steam";

std::string shown(const fs::path& p) {
  return text::to_utf8_lossy(p.native());
}

std::string in_quotes(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// The first entry whose key equals `key` with ASCII case ignored.
VdfEntry* find_entry(VdfValue::Map& map, std::string_view key) {
  for (auto& e : map) {
    if (text::iequals_ascii(e.key, key)) return &e;
  }
  return nullptr;
}

const VdfEntry* find_entry(const VdfValue::Map& map, std::string_view key) {
  // The cast only selects the other overload, which reads the map; the result is const again for
  // the caller.
  return find_entry(const_cast<VdfValue::Map&>(map), key);
}

// The UTF-8 string under the first key equal to `key`, case ignored.
std::optional<std::string_view> utf8_field(const VdfValue::Map& map, std::string_view key) {
  const VdfEntry* e = find_entry(map, key);
  if (e == nullptr) return std::nullopt;
  const std::string* s = e->value.string();
  if (s == nullptr || !text::is_valid_utf8(*s)) return std::nullopt;
  return std::string_view(*s);
}

// Matches the whole app name and the program's file name, but not its folder, so an entry is still
// found after the launcher has moved. An exe of "/old/launcher" in quotes matches a spec for
// /new/launcher. The two specs differ in name and so never claim each other's entries.
bool belongs_to(const VdfValue& value, const SteamShortcutSpec& spec) {
  const auto* map = value.map();
  if (map == nullptr || map->empty()) return false;
  auto name = utf8_field(*map, "AppName");
  if (!name || !text::iequals_ascii(*name, spec.app_name)) return false;
  auto exe = utf8_field(*map, "exe");
  if (!exe) return false;
  std::string_view bare = *exe;
  while (bare.starts_with('"')) bare.remove_prefix(1);
  while (bare.ends_with('"')) bare.remove_suffix(1);
  return text::iequals_ascii(fs::path(bare).filename().native(), spec.exe_file_name);
}

// A key read as an unsigned 64-bit decimal (digits only, one leading "+" allowed).
std::optional<std::uint64_t> key_number(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551615 the last step has n =
    // 1844674407370955161 and digit 5, and the limit is that same n, so it passes; with a last
    // digit of 6 the limit is one lower and the key is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Compares keys as text: with "0", "1" and "3" taken the result is "2", and an empty map gives
// "0".
std::string lowest_free_key(const VdfValue::Map& map) {
  for (std::uint64_t n = 0;; ++n) {
    const std::string key = std::to_string(n);
    bool taken = false;
    for (const auto& e : map) taken = taken || e.key == key;
    if (!taken) return key;
  }
}

// Puts the entry before the first one with a larger numeric key: "2" goes between "1" and "3".
// Keys that are not numbers are passed over, and an entry without a numeric key goes to the end.
// In a list sorted by number, a kept entry thus returns to its old place and an unchanged file
// yields the same bytes.
void insert_entry(VdfValue::Map& map, VdfEntry entry, bool at_end) {
  if (!at_end) {
    if (auto k = key_number(entry.key)) {
      for (auto it = map.begin(); it != map.end(); ++it) {
        auto other = key_number(it->key);
        if (other && *other > *k) {
          map.insert(it, std::move(entry));
          return;
        }
      }
    }
  }
  map.push_back(std::move(entry));
}

// Replaces the value where it stands, keeping the order of the fields, but takes over this
// spelling of the key: an existing "exe" becomes "Exe".
void set_value(VdfValue::Map& map, std::string_view key, VdfValue value) {
  if (VdfEntry* e = find_entry(map, key)) {
    e->key = std::string(key);
    e->value = std::move(value);
  } else {
    map.push_back({std::string(key), std::move(value)});
  }
}

// Leaves an existing value alone, so tags or a last play time already in the entry survive an
// update.
void add_missing(VdfValue::Map& map, std::string_view key, VdfValue value) {
  if (find_entry(map, key) == nullptr) map.push_back({std::string(key), std::move(value)});
}

VdfValue str(std::string s) {
  return VdfValue{std::move(s)};
}

VdfValue num(std::int32_t n) {
  return VdfValue{n};
}

// The order must match steam_grid_art_paths, since the writer pairs pictures and paths by index.
std::array<std::string_view, 5> art_bytes() {
  return {art::library_image(), art::grid_portrait(), art::grid_hero(), art::grid_logo(),
          art::grid_icon()};
}

}  // namespace

std::string pellix_launch_link(std::string_view mode) {
  return "ov-launcher://launch/" + std::string(config::kDefaultGameId) +
         "?mode=" + std::string(mode);
}

// The checksum runs over the program text and then the name, as if they were one string. The
// program text must be the quoted form stored in the entry, or the id comes out different.
std::uint32_t shortcut_appid(std::string_view exe, std::string_view name) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(exe.data()), static_cast<uInt>(exe.size()));
  crc = crc32(crc, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size()));
  // Sets the top bit: a checksum of 0x12345678 becomes 0x92345678.
  return static_cast<std::uint32_t>(crc) | 0x80000000u;
}

SteamShortcutSpec build_steam_shortcut_spec(const fs::path& executable, std::string_view app_name,
                                            std::string_view mode, bool open_vr) {
  SteamShortcutSpec spec;
  spec.exe = in_quotes(shown(executable));
  spec.exe_file_name = shown(executable.filename());
  // A bare file name has no folder, and the start folder is then empty rather than a pair of
  // quotes.
  spec.start_dir = executable.has_parent_path() ? in_quotes(shown(executable.parent_path())) : "";
  spec.app_name = std::string(app_name);
  spec.mode = std::string(mode);
  // Needs exe and app_name, so it has to come after both are set.
  spec.appid = shortcut_appid(spec.exe, spec.app_name);
  spec.open_vr = open_vr ? 1 : 0;
  return spec;
}

// The names differ, so the VR entry and the desktop entry get app ids and pictures of their own.
SteamShortcutSpecs launcher_shortcut_specs(const fs::path& executable) {
  const std::string name(config::kDefaultGameName);
  return {build_steam_shortcut_spec(executable, name, "vr", true),
          build_steam_shortcut_spec(executable, name + " Desktop", "desktop", false)};
}

void build_steam_shortcut_entry(const SteamShortcutSpec& spec, VdfValue& value,
                                std::string_view icon) {
  // Ensures that the map read on the next line exists; a value of another type is discarded.
  if (!value.is_map()) value.value = VdfValue::Map{};
  VdfValue::Map& m = *value.map();
  // The file holds the id as a signed number: 2452903544 is stored as -1842063752. Reading it back
  // casts it to unsigned again.
  set_value(m, "appid", num(static_cast<std::int32_t>(spec.appid)));
  set_value(m, "AppName", str(spec.app_name));
  set_value(m, "Exe", str(spec.exe));
  set_value(m, "StartDir", str(spec.start_dir));
  set_value(m, "icon", str(std::string(icon)));
  set_value(m, "LaunchOptions", str(pellix_launch_link(spec.mode)));
  set_value(m, "IsHidden", num(0));
  set_value(m, "AllowDesktopConfig", num(1));
  set_value(m, "AllowOverlay", num(1));
  set_value(m, "OpenVR", num(spec.open_vr));
  add_missing(m, "ShortcutPath", str(""));
  add_missing(m, "Devkit", num(0));
  add_missing(m, "DevkitGameID", str(""));
  add_missing(m, "DevkitOverrideAppID", num(0));
  add_missing(m, "LastPlayTime", num(0));
  add_missing(m, "FlatpakAppID", str(""));
  add_missing(m, "sortas", str(""));
  add_missing(m, "tags", VdfValue{VdfValue::Map{}});
}

std::uint32_t existing_shortcut_appid(const VdfValue& value) {
  const auto* map = value.map();
  // The same id that an empty program and an empty name would give: a checksum of 0 with the top
  // bit set.
  if (map == nullptr || map->empty()) return 0x80000000u;
  if (const VdfEntry* id = find_entry(*map, "appid"); id != nullptr && id->value.int32())
    return static_cast<std::uint32_t>(*id->value.int32());
  // An entry without a stored id gets it worked out from its own raw fields, quotes included,
  // because its pictures are filed under that id and not under the current one.
  const auto exe = utf8_field(*map, "exe").value_or("");
  const auto name = utf8_field(*map, "appname").value_or("");
  return shortcut_appid(exe, name);
}

std::array<fs::path, 5> steam_grid_art_paths(const fs::path& grid, std::uint32_t appid) {
  // Uses the unsigned form, so the id never brings a minus sign into a file name.
  const std::string id = std::to_string(appid);
  return {grid / (id + ".png"), grid / (id + "p.png"), grid / (id + "_hero.jpg"),
          grid / (id + "_logo.png"), grid / (id + "_icon.png")};
}

std::expected<bool, std::string> write_steam_shortcut(const fs::path& config_dir,
                                                      const SteamShortcutSpecs& specs, bool enabled,
                                                      bool write) {
  const fs::path file = config_dir / "shortcuts.vdf";
  const fs::path temp = config_dir / "shortcuts.vdf.orvane-tmp";
  bool is_new = false;
  std::string before;
  VdfValue::Map root;
  if (auto bytes = read_file_bytes(file)) {
    before = std::move(*bytes);
    auto doc = core::read_binary_vdf_document(
        std::span(reinterpret_cast<const std::uint8_t*>(before.data()), before.size()));
    if (!doc) {
      // More entries than a real library holds costs what a file over the size cap would: it
      // is refused as one, and left alone like any file this could not read whole.
      if (doc.error().kind == core::VdfReadError::Kind::too_many_entries)
        return std::unexpected(read_error_text(EFBIG));
      return std::unexpected(std::string(kUnreadableShortcuts));
    }
    root = std::move(*doc);
  } else if (bytes.error() == ENOENT) {
    // Taking entries out of a list that doesn't exist changes nothing, and no file is created for
    // it.
    if (!enabled) return false;
    is_new = true;
  } else {
    return std::unexpected(read_error_text(bytes.error()));
  }

  VdfValue::Map* shortcuts = nullptr;
  for (auto& e : root) {
    if (text::iequals_ascii(e.key, "shortcuts") && e.value.is_map()) {
      shortcuts = e.value.map();
      break;
    }
  }
  if (shortcuts == nullptr) {
    root.push_back({"shortcuts", VdfValue{VdfValue::Map{}}});
    shortcuts = root.back().value.map();
  }

  const fs::path grid = config_dir / "grid";
  // App ids whose pictures are to be deleted at the end.
  std::vector<std::uint32_t> stale;
  for (const SteamShortcutSpec& spec : specs) {
    VdfValue::Map mine;
    VdfValue::Map others;
    // Takes all matching entries out, duplicates included; only the first is put back below. The
    // second spec works on the list the first has left, so a new file gets the keys "0" and "1".
    for (auto& e : *shortcuts) (belongs_to(e.value, spec) ? mine : others).push_back(std::move(e));
    *shortcuts = std::move(others);
    for (const auto& e : mine) {
      const std::uint32_t id = existing_shortcut_appid(e.value);
      // A duplicate with the current id is left out here, as its pictures are the ones still
      // needed.
      if (!enabled || id != spec.appid) stale.push_back(id);
    }
    if (!enabled) {
      // Added even when no entry was found, so pictures left without an entry are removed as well.
      stale.push_back(spec.appid);
      continue;
    }
    VdfEntry keep = mine.empty() ? VdfEntry{lowest_free_key(*shortcuts), VdfValue{VdfValue::Map{}}}
                                 : std::move(mine.front());
    build_steam_shortcut_entry(spec, keep.value, shown(steam_grid_art_paths(grid, spec.appid)[4]));
    insert_entry(*shortcuts, std::move(keep), is_new);
  }

  std::string after;
  core::write_binary_vdf(root, after);
  // Comparing whole files makes an update that alters nothing leave the file untouched.
  bool changed = is_new || after != before;
  if (write && changed) {
    // A failure here ends the call before any picture is written or deleted.
    if (auto replaced = replace_through(temp, file, after); !replaced)
      return std::unexpected(replaced.error());
    log::info(kLog, "steam: updated the library shortcuts",
              {{"enabled", enabled}, {"user", shown(config_dir)}});
  }

  if (enabled) {
    const auto pictures = art_bytes();
    for (const SteamShortcutSpec& spec : specs) {
      const auto paths = steam_grid_art_paths(grid, spec.appid);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        auto current = read_file_bytes(paths[i]);
        // A picture that can't be read counts as different, whatever the reason, and is written
        // anew.
        if (current && *current == pictures[i]) continue;
        changed = true;
        if (!write) continue;
        std::error_code ec;
        fs::create_directories(grid, ec);
        if (ec) return std::unexpected(platform::os_error_text(ec));
        if (auto written = write_file_in_place(paths[i], pictures[i]); !written)
          return std::unexpected(written.error());
      }
    }
  }

  for (std::uint32_t id : stale) {
    const auto paths = steam_grid_art_paths(grid, id);
    bool any = false;
    for (const auto& p : paths) {
      std::error_code ec;
      // Looks at the link itself rather than its target, so a dangling link still counts as a
      // picture to remove.
      any = any || fs::symlink_status(p, ec).type() != fs::file_type::not_found;
    }
    if (!any) continue;
    changed = true;
    if (!write) continue;
    for (const auto& p : paths) {
      std::error_code ec;
      // A file that is already gone is no error, as an id may have only some of the five. Other
      // failures are logged, and the remaining files are still tried.
      if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) {
        log::warn(kLog, "steam: could not delete",
                  {{"error", platform::os_error_text(ec)}, {"path", shown(p)}});
      }
    }
  }
  return changed;
}

}  // namespace orvane::steamvr
