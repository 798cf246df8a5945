/*
 * Reports whether the Hub's executable is present and which folder it belongs to; an error while
 * looking counts as not installed.
 */
#include "kiv-core/unity/unity_hub.hpp"

namespace kiv {

namespace fs = std::filesystem;

UnityHubStatus unity_hub_status(const fs::path& hub) {
  UnityHubStatus status;
  status.download_url = std::string(kUnityHubDownloadUrl);
  std::error_code ec;
  if (fs::is_regular_file(hub, ec)) {
    status.installed = true;
    status.location = hub.string();
  }
  return status;
}

fs::path unity_hub_folder(const fs::path& hub) {
  const fs::path parent = hub.parent_path();
  return parent.empty() ? hub : parent;
}

}  // namespace kiv
