/*
 * Turns a service action into the systemctl verbs to run in order, and words the messages that
 * tell a user which command to run by hand.
 */
#include "kiv-core/accelerator/service_action.hpp"

#include <fmt/format.h>

namespace kiv::accelerator {

std::expected<std::vector<std::string>, std::string> service_steps(std::string_view action) {
  if (action == "start") return std::vector<std::string>{"start"};
  if (action == "stop") return std::vector<std::string>{"stop"};
  // The order matters: callers take the steps from first to last, so the service must stop before
  // it starts.
  if (action == "restart") return std::vector<std::string>{"stop", "start"};
  return std::unexpected(fmt::format("unknown service action `{}`", action));
}

std::string manage_service_yourself(std::string_view action) {
  return fmt::format("Manage the service yourself: sudo systemctl {} {}", action, kAcceleratorUnit);
}

std::string needs_administrator(std::string_view step) {
  return fmt::format("run this yourself with administrator rights: systemctl {} {}", step,
                     kAcceleratorUnit);
}

}  // namespace kiv::accelerator
