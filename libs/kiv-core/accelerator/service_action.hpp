#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::accelerator {

// The systemd unit the Accelerator runs as.
inline constexpr std::string_view kAcceleratorUnit = "unity-accelerator";

// The service-control verbs an action stands for: "start", "stop", or "restart" as "stop" then
// "start". Any other text (compared exactly) is refused with "unknown service action `{}`".
std::expected<std::vector<std::string>, std::string> service_steps(std::string_view action);

// The command the user runs for an action when the launcher finds no unit to control. The
// action must already have passed service_steps: only a known verb is put into a command line.
std::string manage_service_yourself(std::string_view action);

// The refusal for a step the launcher cannot take without administrator rights.
std::string needs_administrator(std::string_view step);

}  // namespace kiv::accelerator
