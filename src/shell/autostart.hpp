#pragma once

#include <expected>
#include <string>

namespace orvane::shell {

// Start on boot: an XDG autostart entry that starts the installed program.
bool autostart_enabled();
std::expected<void, std::string> set_autostart(bool enabled);

}  // namespace orvane::shell
