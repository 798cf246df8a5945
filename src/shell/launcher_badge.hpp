#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvane::shell {

// Sets (or clears, with none) the count shown on the application's launcher entry: the desktop's
// launcher-entry signal on the session bus, addressed to "application://<desktop_entry>".
std::expected<void, std::string> set_launcher_badge(const std::string& desktop_entry,
                                                    std::optional<std::uint64_t> count);

}  // namespace orvane::shell
