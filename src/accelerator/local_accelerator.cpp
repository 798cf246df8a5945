/*
 * Reduces a full install discovery to the few facts the service and clearing commands use, and
 * supplies the probe and command runner for a clearing.
 */
#include "accelerator/local_accelerator.hpp"

#include "kiv-core/accelerator/install_discovery.hpp"
#include "kiv-core/accelerator/port_probe.hpp"
#include "platform/process/run_deadline.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

LocalAccelerator detect_local_accelerator(const LoadedPrefs& prefs) {
  const auto install = accel::detect_accelerator_install(prefs.accelerator);
  LocalAccelerator out;
  out.executable = install.executable;
  // Only the presence of a service is kept, not its details.
  out.service = install.service.has_value();
  out.protobuf_port = install.protobuf_port;
  return out;
}

accel::ClearingTools clearing_tools() {
  accel::ClearingTools tools;
  tools.agent_answers = &accel::probe_local_port;
  tools.run = [](const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    // `argv` must not be empty: its first entry is the program, the rest are its arguments.
    return platform::process::run_command_with_deadline(
        argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), deadline);
  };
  return tools;
}

}  // namespace orvane::accelerator
