#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quarn {

// The operating system a depot, file or launch profile is for. The launcher itself opens every
// installation for linux.
enum class Platform : std::uint8_t { windows = 0, linux = 1, mac = 2 };

// "windows", "linux" or "mac".
std::string_view platform_name(Platform p);
// Exactly one of the three names.
std::optional<Platform> platform_from_name(std::string_view name);

}  // namespace quarn
