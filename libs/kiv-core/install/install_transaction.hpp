#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/install/install_plan.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "kiv-core/repo/context.hpp"

namespace kiv {

// The staging folder inside Packages, and the prefixes of its entries.
inline constexpr std::string_view kStagingFolder = ".kiv";
inline constexpr std::string_view kStagePrefix = "stage-";
inline constexpr std::string_view kOldPrefix = "old-";
inline constexpr std::string_view kReplacedPrefix = "replaced-";
// Downloads of one install that run at once.
inline constexpr std::size_t kParallelDownloads = 3;

struct InstallReport {
  std::vector<std::pair<std::string, std::string>> installed;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, std::string>> unchanged;
  std::vector<std::pair<std::string, std::string>> upm_set;  // by name
  std::vector<std::string> upm_removed;
  std::vector<std::filesystem::path> legacy_removed;
  std::vector<std::string> warnings;
};

// Makes the project hold exactly the plan's packages: downloads what is not in place (three at a
// time), stages every new folder in Packages/.kiv, swaps the folders in by rename (keeping what
// kiv did not install as a "replaced-" backup), removes dropped packages and legacy files,
// brings Packages/manifest.json into line and writes the lock last. `manifest` takes the new
// lock and resolvedAgainst.
std::expected<InstallReport, KivError> install_into_project(const KivContext& context,
                                                            const UnityProject& project,
                                                            ProjectManifest& manifest,
                                                            const InstallPlan& plan);

namespace detail {
// Runs between the two renames of a swap (the old folder out, the new one in); tests use it to
// stop the process there.
using SwapSeam = void (*)(const std::string& name);
void set_swap_seam(SwapSeam seam);
}  // namespace detail

}  // namespace kiv
