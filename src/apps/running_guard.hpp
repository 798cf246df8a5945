#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::apps {

// Refuses work on an install folder while a process runs from it: "{label} is still running
// ({name}, PID {pid}). Close it, ..." naming the process with the lowest id. Blocking (/proc).
std::expected<void, std::string> refuse_if_running(const std::filesystem::path& install_dir,
                                                   std::string_view label);

}  // namespace orvane::apps
