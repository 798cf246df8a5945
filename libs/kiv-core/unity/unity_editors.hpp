#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.hpp"

namespace kiv {

// One installed Unity editor: its version text as found (its identity) and the path of its
// executable (<root>/Editor/Unity, or a macOS bundle "Unity.app").
struct UnityEditor {
  std::string version;
  std::filesystem::path path;

  friend bool operator==(const UnityEditor&, const UnityEditor&) = default;
};

// One editor as the interface shows it, with the build-target modules it has.
struct UnityEditorInfo {
  std::string version;
  std::string path;  // display text
  std::vector<std::string> modules;
};
orvane::platform::json::Value to_json(const UnityEditorInfo& info);

inline constexpr std::array<std::string_view, 6> BUILD_TARGET_MODULES = {
    "windows-mono", "windows-il2cpp", "mac-mono", "mac-il2cpp", "linux-mono", "linux-il2cpp"};

// The editors Unity Hub knows of and those in its default folder, newest first. Reads files
// only; anything missing or unreadable is skipped.
std::vector<UnityEditor> list_unity_editors();
// $XDG_CONFIG_HOME/UnityHub, else $HOME/.config/UnityHub; none without either.
std::optional<std::filesystem::path> unity_hub_config_dir();
// $HOME/Unity/Hub/Editor when HOME is set.
std::vector<std::filesystem::path> default_editor_folders();
std::vector<UnityEditor> collect_unity_editors(const std::optional<std::filesystem::path>& hub,
                                               std::vector<std::filesystem::path> folders);
// Appends the candidate unless its version cannot be told, its path does not exist or an editor
// of that version is listed already (the first source wins).
void editor_from_path(std::vector<UnityEditor>& editors, std::optional<std::string> version,
                      const std::filesystem::path& path);
std::optional<orvane::platform::json::Value> read_json_file(const std::filesystem::path& folder,
                                                            std::string_view name);
// A copy of the first editor whose version text is exactly `version`.
std::optional<UnityEditor> find_editor_by_version(const std::vector<UnityEditor>& editors,
                                                  std::string_view version);
std::optional<std::filesystem::path> editor_root(const UnityEditor& editor);
std::vector<std::string> read_editor_modules(const std::filesystem::path& root,
                                             const std::vector<std::string>& candidates);
bool module_installed(const std::vector<std::filesystem::path>& engine_folders,
                      const std::vector<std::string>& module_ids, std::string_view module);
std::optional<std::filesystem::path> find_child_ignore_case(const std::filesystem::path& folder,
                                                            std::string_view name);
UnityEditorInfo describe_editor(const UnityEditor& editor);
// "unityhub://{version}/{revision}"; the caller passes texts it has checked.
std::string format_hub_install_link(std::string_view version, std::string_view revision);

}  // namespace kiv
