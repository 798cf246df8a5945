#include "app/restart.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/error/context_error.hpp"
#include "platform/url/url.hpp"

extern char** environ;

namespace orvane {

std::filesystem::path installed_program() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && *appimage != '\0') {
    std::error_code ec;
    if (std::filesystem::is_regular_file(appimage, ec)) return appimage;
  }
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // A file replaced on disk leaves "(deleted)" on the link of the old one.
  constexpr std::string_view kDeleted = " (deleted)";
  if (self.ends_with(kDeleted)) self.resize(self.size() - kDeleted.size());
  return self;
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
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(platform::os_error_text(rc));
  return static_cast<int>(pid);
}

}  // namespace orvane
