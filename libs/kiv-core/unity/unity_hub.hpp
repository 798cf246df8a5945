#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

inline constexpr std::string_view kUnityHubExecutable = "/opt/unityhub/unityhub";
inline constexpr std::string_view kUnityHubDownloadUrl = "https://unity.com/download";

// Whether Unity Hub is installed (its executable is a regular file, links followed), where, and
// where to get it.
struct UnityHubStatus {
  bool installed = false;
  std::optional<std::string> location;
  std::string download_url;
};
UnityHubStatus unity_hub_status(const std::filesystem::path& hub = kUnityHubExecutable);

// The folder whose running programs count as an open Hub: the executable's parent, or the
// executable itself when it has none.
std::filesystem::path unity_hub_folder(const std::filesystem::path& hub);

}  // namespace kiv
