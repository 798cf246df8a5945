#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/background_process.hpp"

namespace orvane::testing {

// The test's environment as run_process takes it, with `extra` set on top.
std::map<std::string, std::string> inherited_environment(
    const std::map<std::string, std::string>& extra = {});

// Whether the test runs on a private session bus of its own (scripts/bus-session or
// scripts/gui-session), so that no real keyring of the desktop can be reached.
bool on_private_bus();

// Whether a program owns this name on the session bus.
bool bus_name_has_owner(std::string_view name);

// A real Secret Service for the test: gnome-keyring-daemon with its secrets component on the
// session bus, its login keyring created under `home` with an empty password and unlocked.
class SecretService {
 public:
  explicit SecretService(const std::filesystem::path& home);
  ~SecretService();
  // Whether it came up and owns org.freedesktop.secrets.
  bool ready() const { return ready_; }
  // The daemon's process, for a test that stops it to make the keyring hang.
  int pid() const;

  // `secret-tool lookup service S account A`: the secret, or none when there is no such item.
  static std::optional<std::string> lookup(std::string_view service, std::string_view account);
  // `secret-tool store` of the item an earlier launcher would have written: the same
  // attributes, the launcher's schema name included, so that a save replaces it.
  static bool store(std::string_view service, std::string_view account, std::string_view secret);

 private:
  std::unique_ptr<BackgroundProcess> daemon_;
  bool ready_ = false;
};

}  // namespace orvane::testing
