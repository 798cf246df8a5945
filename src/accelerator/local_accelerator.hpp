#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "accelerator/accelerator_prefs_store.hpp"
#include "kiv-core/accelerator/namespace_clearing.hpp"

namespace orvane::accelerator {

// What the service and clearing commands need to know of the Accelerator installed here.
struct LocalAccelerator {
  std::optional<std::filesystem::path> executable;
  bool service = false;  // the systemd unit exists with a usable start command
  std::uint16_t protobuf_port = 10080;
};

// Looks for the installed Accelerator (blocking: it runs programs and reads files).
LocalAccelerator detect_local_accelerator(const LoadedPrefs& prefs);

// The agent probe and the delete command of a clearing, on this machine.
::kiv::accelerator::ClearingTools clearing_tools();

}  // namespace orvane::accelerator
