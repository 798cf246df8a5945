#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/accelerator/accelerator_prefs.hpp"
#include "kiv-core/accelerator/accelerator_service.hpp"
#include "platform/json/value.hpp"

namespace kiv::accelerator {

// Where an installed Accelerator's files are.
struct AcceleratorFolders {
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> install_dir;  // the executable's folder
  std::optional<std::filesystem::path> storage_dir;  // its configuration and cache
  std::optional<AcceleratorService> service;
};

// What discovery found, with the preferences it was given.
struct AcceleratorInstall {
  AcceleratorPrefs prefs;
  std::optional<orvane::platform::json::Value> config;  // the storage folder's configuration
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> install_dir;
  std::optional<std::filesystem::path> storage_dir;
  std::optional<AcceleratorService> service;
  std::optional<std::string> endpoint;  // host:port the launcher uses
  std::uint16_t protobuf_port = 10080;
  std::uint16_t http_port = 80;
  bool local = true;  // the endpoint is the local Accelerator's
};

// "/opt/Unity/accelerator", then $HOME/Unity/accelerator when HOME is set.
std::vector<std::filesystem::path> accelerator_candidate_dirs();

// The executable from the install folder preference, the service or the standard folders; the
// storage folder from its preference, the service, /var/lib/unity-accelerator or the install
// folder. Asks systemctl first.
AcceleratorFolders find_accelerator_folders(const std::optional<std::string>& install_pref,
                                            const std::optional<std::string>& storage_pref);
// The same with the service already known (or known to be absent).
AcceleratorFolders find_accelerator_folders(const std::optional<std::string>& install_pref,
                                            const std::optional<std::string>& storage_pref,
                                            std::optional<AcceleratorService> service);

// Folders, configuration, ports and the endpoint for these preferences. Never fails: whatever
// cannot be found stays empty. Blocking (runs systemctl, reads files).
AcceleratorInstall detect_accelerator_install(const AcceleratorPrefs& prefs);

}  // namespace kiv::accelerator
