#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

// The program that is installed now: the AppImage that APPIMAGE names when we run from one,
// else our executable's path (as it is on disk now, even when an update replaced the file).
std::filesystem::path installed_program();

// The arguments a restart passes on: the ones it was started with, without those that did one
// job at that start (deep links, "--handle-launch-link").
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// Starts `program` with `args` (program path first) as a process of its own, with default
// signal handling, and does not wait for it.
std::expected<int, std::string> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

}  // namespace orvane
