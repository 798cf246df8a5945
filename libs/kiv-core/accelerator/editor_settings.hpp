#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kiv-core/accelerator/linked_project.hpp"
#include "kiv-core/error/kiv_error.hpp"

namespace kiv::accelerator {

// The cache-server values of a project's ProjectSettings/EditorSettings.asset.
struct EditorCacheSettings {
  std::string endpoint;
  std::string namespace_prefix;
  std::uint32_t mode = 0;
  std::optional<bool> import_result_caching;

  bool operator==(const EditorCacheSettings&) const = default;
};

// What reading the settings file found.
struct SettingsFileMissing {};
struct NoAcceleratorSettings {};  // no m_CacheServerMode line: a Unity version without them
using EditorSettingsText = std::variant<SettingsFileMissing, NoAcceleratorSettings, std::string>;

// <project>/ProjectSettings/EditorSettings.asset
std::filesystem::path editor_settings_path(const std::filesystem::path& project);

// The file's text without a leading byte order mark. Read failures (invalid UTF-8 included) are Io
// errors naming the path.
std::expected<EditorSettingsText, KivError> read_editor_settings_text(
    const std::filesystem::path& project);
// The text, or an error for a missing file or a file without Accelerator settings.
std::expected<std::string, KivError> read_required_editor_settings(
    const std::filesystem::path& project);
// The parsed values; none for a missing file or one without Accelerator settings.
std::expected<std::optional<EditorCacheSettings>, KivError> read_project_cache_settings(
    const std::filesystem::path& project);

// The value of the first line "key: value" (any indentation; a tab after the colon is no match),
// trimmed and without one pair of outer quotes.
std::optional<std::string> find_setting_value(std::string_view text, std::string_view key);
EditorCacheSettings parse_cache_settings(std::string_view text);
// Replaces the first line holding `key` with its indentation, the key, ": " and the value. The
// text's line ending becomes "\r\n" throughout when it has any, else "\n". False when no line held
// the key (the text is then untouched).
bool set_setting_line(std::string& text, std::string_view key, std::string_view value);

// The value as it goes into the file: quoted in single quotes when YAML would not read it as a
// plain scalar (it begins with an indicator such as "[" or holds ": " or " #").
std::string settings_scalar(std::string_view value);

// The launcher's link values; whether the text changed.
bool apply_link_values(std::string& text, std::string_view endpoint, std::string_view prefix,
                       bool import_result_caching);
// Explicit values, the import-result-caching line only when given; whether the text changed.
bool patch_editor_cache_settings(std::string& text, std::uint32_t mode, std::string_view endpoint,
                                 std::string_view prefix,
                                 std::optional<bool> import_result_caching);

// Atomically replaces the file, which must still exist.
std::expected<void, KivError> write_editor_settings(const std::filesystem::path& project,
                                                    std::string_view text);

struct SettingsUnchanged {};
struct SettingsChanged {
  std::optional<PreviousSettings> previous;  // none when the project already pointed here
};
using LinkOutcome = std::variant<SettingsUnchanged, SettingsChanged>;

std::expected<LinkOutcome, KivError> link_project_settings(const std::filesystem::path& project,
                                                           std::string_view endpoint,
                                                           std::string_view prefix,
                                                           bool import_result_caching);
// Puts back the previous values, or mode 0, an empty endpoint and the prefix "default". True when
// the file was rewritten.
std::expected<bool, KivError> restore_project_settings(
    const std::filesystem::path& project, const std::optional<PreviousSettings>& previous);

// Mode 1 and the same endpoint, trimmed and ASCII case ignored.
bool settings_point_at(const EditorCacheSettings& settings, std::string_view endpoint);

}  // namespace kiv::accelerator
