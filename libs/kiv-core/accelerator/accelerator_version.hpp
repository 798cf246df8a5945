#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::accelerator {

// The version after "Unity Accelerator v" on the first such line that has one.
std::optional<std::string> parse_accelerator_version(std::string_view output);

// Runs the executable without arguments (10-second deadline) and reads its version line.
std::optional<std::string> probe_accelerator_version(const std::filesystem::path& executable);

// The probe behind a process-wide cache of one entry, kept while the executable's path and
// modification time stay the same (a failed probe is cached too). Concurrent callers for the
// same executable wait for one probe.
std::optional<std::string> cached_accelerator_version(const std::filesystem::path& executable);

}  // namespace kiv::accelerator
