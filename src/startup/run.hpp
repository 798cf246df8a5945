#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/app_config.hpp"
#include "launcher-core/settings/settings.hpp"
#include "manifest/app_manifest.hpp"
#include "platform/log/daily_file_sink.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/pipeline.hpp"
#include "state/launcher_state.hpp"

namespace orvane::startup {

// What start-up loads before the window and hands to the desktop host.
struct Prepared {
  std::vector<std::string> args;  // the command line, program path first
  platform::log::ReloadHandle log_filter_reload;
  // Keeps the log file writer running until the process ends.
  platform::log::FileSinkGuard log_file;
  std::shared_ptr<const manifest::AppManifest> manifest;
  config::AppConfig config;        // developer override applied
  config::ApiConfig builtin_api;   // before the override
  core::Settings settings;
  state::LauncherState launcher_state;
  // A first start's files, not yet on the disk: the window's first frame does not wait for them.
  bool settings_unsaved = false;
  bool launcher_state_unsaved = false;
};

// The steps of a run before the window: the one-shot switches, the environment, logging, the
// open-file limit, the application manifest, the configuration, the data root, settings, the
// saved log level, the developer endpoint and the installed-apps state. Gives an exit code when
// the run ends here.
std::variant<int, Prepared> prepare(std::span<char* const> args);

// The saved log level as a filter: exactly "trace", "debug", "info", "warn" or "error".
std::optional<platform::log::Filter> parse_log_level(std::string_view level);

// The environment variable holding the log filter directives.
inline constexpr const char* kLogFilterVariable = "ORVANE_LOG";

}  // namespace orvane::startup
