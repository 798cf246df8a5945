#include "accelerator/local_accelerator.hpp"

#include <sys/stat.h>

#include "kiv-core/accelerator/accelerator_release.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

// Until discovery of an installed Accelerator is in place, nothing is found here.
LocalAccelerator detect_local_accelerator(const LoadedPrefs&) {
  return {};
}

accel::ClearingTools clearing_tools() {
  accel::ClearingTools tools;
  tools.agent_answers = [](std::uint16_t, std::chrono::milliseconds) { return false; };
  tools.run = [](const std::vector<std::string>&, std::chrono::milliseconds) {
    return std::optional<std::string>();
  };
  return tools;
}

std::expected<ViewForPages, std::string> accelerator_view_json(AppHandle&) {
  auto prefs = load_accelerator_prefs();
  if (!prefs) return std::unexpected(prefs.error());
  ViewForPages view;
  view.json = platform::json::Value::object();
  if (auto installer = accel::installer_path(); installer) {
    struct stat st {};
    if (::stat(installer->c_str(), &st) == 0 && S_ISREG(st.st_mode))
      view.places.installer_path = installer->string();
  }
  return view;
}

}  // namespace orvane::accelerator
