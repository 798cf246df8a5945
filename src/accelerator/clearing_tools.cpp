/*
 * Supplies the clearing code with its port probe and a command runner bound by a deadline.
 */
#include "accelerator/clearing_tools.hpp"

#include "kiv-core/accelerator/port_probe.hpp"
#include "platform/process/run_deadline.hpp"

namespace orvane::accelerator {

namespace accel = ::kiv::accelerator;

accel::ClearingTools clearing_tools() {
  accel::ClearingTools tools;
  tools.agent_answers = &accel::probe_local_port;
  tools.run = [](const std::vector<std::string>& argv, std::chrono::milliseconds deadline) {
    // `argv` must hold at least the program; the rest become its arguments.
    return platform::process::run_command_with_deadline(
        argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end()), deadline);
  };
  return tools;
}

}  // namespace orvane::accelerator
