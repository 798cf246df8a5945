#pragma once

// Unity project folders as the editor leaves them, for the Accelerator's linking tests.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "support/temp_dir.hpp"

namespace orvane::testing {

// A Unity 2022 EditorSettings.asset with these cache-server values.
inline std::string editor_settings_asset(int mode, std::string_view endpoint,
                                         std::string_view prefix) {
  return "%YAML 1.1\n"
         "%TAG !u! tag:unity3d.com,2011:\n"
         "--- !u!159 &1\n"
         "EditorSettings:\n"
         "  m_ObjectHideFlags: 0\n"
         "  serializedVersion: 11\n"
         "  m_CacheServerMode: " +
         std::to_string(mode) +
         "\n"
         "  m_CacheServerEndpoint: " +
         std::string(endpoint) +
         "\n"
         "  m_CacheServerNamespacePrefix: " +
         std::string(prefix) +
         "\n"
         "  m_CacheServerEnableDownload: 1\n"
         "  m_CacheServerEnableUpload: 1\n"
         "  m_CacheServerEnableTls: 0\n"
         "  m_CacheServerImportResultCachingEnabled: 0\n";
}

// The same file for a project that has its own cache server over TLS: download and upload
// off, TLS on (the link values are 1, 1 and 0).
inline std::string with_own_switches(std::string asset) {
  for (const auto& [from, to] : {std::pair{"EnableDownload: 1", "EnableDownload: 0"},
                                 std::pair{"EnableUpload: 1", "EnableUpload: 0"},
                                 std::pair{"EnableTls: 0", "EnableTls: 1"}}) {
    asset.replace(asset.find(from), std::string_view(from).size(), to);
  }
  return asset;
}

// <parent>/<name> with ProjectVersion.txt for `version` (none when empty) and the settings file.
inline std::filesystem::path make_unity_project(const std::filesystem::path& parent,
                                                std::string_view name, std::string_view version,
                                                std::string_view settings) {
  const auto root = parent / name;
  std::filesystem::create_directories(root / "Assets");
  std::filesystem::create_directories(root / "Packages");
  std::filesystem::create_directories(root / "ProjectSettings");
  if (!version.empty())
    write_file(root / "ProjectSettings" / "ProjectVersion.txt",
               "m_EditorVersion: " + std::string(version) + "\n");
  write_file(root / "ProjectSettings" / "EditorSettings.asset", settings);
  return root;
}

inline std::string editor_settings_of(const std::filesystem::path& project) {
  return read_file(project / "ProjectSettings" / "EditorSettings.asset");
}

}  // namespace orvane::testing
