#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "accelerator/accelerator_prefs_store.hpp"
#include "kiv-core/accelerator/accelerator_pages.hpp"
#include "kiv-core/accelerator/namespace_clearing.hpp"
#include "platform/json/value.hpp"

namespace orvane {
class AppHandle;
}

namespace orvane::accelerator {

// What the service, clearing and page commands need to know of the Accelerator installed here.
struct LocalAccelerator {
  std::optional<std::filesystem::path> executable;
  bool service = false;  // the systemd unit exists with a usable start command
  std::uint16_t protobuf_port = 10080;
};

// Looks for the installed Accelerator (blocking: it runs programs and reads files).
LocalAccelerator detect_local_accelerator(const LoadedPrefs& prefs);

// The agent probe and the delete command of a clearing, on this machine.
::kiv::accelerator::ClearingTools clearing_tools();

// A fresh full status view, as JSON and as the places the page keywords name.
struct ViewForPages {
  platform::json::Value json;
  ::kiv::accelerator::AcceleratorPlaces places;
};
std::expected<ViewForPages, std::string> accelerator_view_json(AppHandle& app);

}  // namespace orvane::accelerator
