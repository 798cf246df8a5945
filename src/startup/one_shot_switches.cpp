#include "startup/one_shot_switches.hpp"

#include <cstdio>
#include <string_view>

#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "steamvr/steamvr_registration.hpp"

namespace orvane::startup {

namespace {

// Every argument counts, the program's own name included, compared byte for byte.
bool has_switch(std::span<char* const> args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != nullptr && name == args[i]) return true;
  }
  return false;
}

}  // namespace

std::optional<int> run_steamvr_unregister_arg(std::span<char* const> args) {
  if (!has_switch(args, "--steamvr-unregister")) return std::nullopt;
  // An uninstaller relies on this switch, and no log exists yet: what was done and what was
  // left goes to standard error, and anything left makes the exit status say so.
  const auto report = steamvr::register_steamvr_app(false);
  for (const auto& line : report.done) std::fprintf(stderr, "%s\n", line.c_str());
  for (const auto& line : report.left) std::fprintf(stderr, "%s\n", line.c_str());
  return report.left.empty() ? 0 : 1;
}

bool run_remove_shortcuts_arg(std::span<char* const> args) {
  if (!has_switch(args, "--remove-shortcuts")) return false;
  core::Settings settings = core::load_settings();
  if (!settings.game_shortcuts.empty()) {
    if (auto saved = core::save_settings(settings); !saved) {
      platform::log::warn("orvane::shortcuts", "shortcuts: could not save their state",
                          {{"error", saved.error().chain()}});
    }
  }
  return true;
}

}  // namespace orvane::startup
