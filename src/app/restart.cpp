#include "app/restart.hpp"

#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include "platform/error/context_error.hpp"
#include "platform/process/spawn.hpp"
#include "platform/url/url.hpp"

namespace orvane {

std::expected<InstalledProgram, std::string> locate_installed_program() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    std::error_code ec;
    if (std::filesystem::is_regular_file(appimage, ec)) return InstalledProgram{appimage, true};
  }
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return std::unexpected(platform::os_error_text(ec));
  // A file replaced on disk leaves "(deleted)" on the link of the old one.
  constexpr std::string_view kDeleted = " (deleted)";
  if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
  return InstalledProgram{self, false};
}

std::filesystem::path installed_program() {
  auto program = locate_installed_program();
  return program ? program->path : std::filesystem::path();
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) {
      if (args[i] == "--handle-launch-link") continue;
      if (auto url = platform::url::parse(args[i]); url && url->scheme == "ov-launcher") continue;
    }
    out.push_back(args[i]);
  }
  return out;
}

std::expected<int, std::string> spawn_detached(const std::filesystem::path& program,
                                               const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  if (argv.empty()) return std::unexpected(std::string("no program"));
  // The program is started by its path, whatever the first argument says; in a session of its
  // own so that the old launcher's end does not reach it.
  argv.front() = program.string();
  platform::process::Command command{std::move(argv), {}};
  command.add_child_step([] { return ::setsid() < 0 ? errno : 0; });
  auto pid = platform::process::spawn(command);
  if (!pid) return std::unexpected(std::move(pid.error()));
  return static_cast<int>(*pid);
}

}  // namespace orvane
