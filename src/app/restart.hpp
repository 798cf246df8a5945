#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orvane {

// The program that is installed now: the AppImage that APPIMAGE names when we run from one (a
// regular file), else our executable's path (as it is on disk now, even when an update replaced
// the file).
struct InstalledProgram {
  std::filesystem::path path;
  bool from_appimage = false;  // the AppImage that APPIMAGE names
};
// Fails with the system's text when our executable's path cannot be read.
std::expected<InstalledProgram, std::string> locate_installed_program();
// The same path; empty when it cannot be read.
std::filesystem::path installed_program();

// The arguments a restart passes on: the ones it was started with, without those that did one
// job at that start (deep links, "--handle-launch-link").
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// Starts `program` with `args` (program path first) as a process of its own, with default
// signal handling, and does not wait for it.
std::expected<int, std::string> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args);

}  // namespace orvane
