#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::accelerator {

// The systemd unit's state, shown as a lower-case word.
enum class AcceleratorServiceState { running, stopped, pending, unknown };

std::string_view service_state_word(AcceleratorServiceState state);
// From the unit's ActiveState value.
AcceleratorServiceState service_state_from_active(std::string_view active_state);

// What systemd says of the unit "unity-accelerator".
struct AcceleratorService {
  std::string name = "unity-accelerator";
  AcceleratorServiceState state = AcceleratorServiceState::unknown;
  std::string executable;              // the first word of the start command
  std::optional<std::string> storage;  // the start command's --persist value
};

// The words of a start command: blanks and tabs split them outside double quotes; the quotes
// themselves are dropped, and "" still makes an (empty) word.
std::vector<std::string> split_command_words(std::string_view text);

// Reads `systemctl show unity-accelerator -p ActiveState,LoadState,ExecStart` output; none for a
// unit that is not found or has no usable ExecStart.
std::optional<AcceleratorService> parse_service_show(std::string_view output);

// Asks systemctl (found on the search path), with a 5-second deadline.
std::optional<AcceleratorService> query_accelerator_service();

}  // namespace kiv::accelerator
