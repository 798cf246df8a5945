#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// What the package-manager preferences screen shows.
std::expected<platform::json::Value, std::string> build_prefs_view(AppState& state);

// The `update` of kiv_set_prefs: each member absent or null leaves its preference alone.
struct LauncherPrefsUpdate {
  std::optional<std::string> projects_dir;
  std::optional<bool> prerelease;
  std::optional<bool> setup_complete;
  std::optional<std::string> dev_registry_url;
};
// An object, or an array of exactly the four values in that order.
std::expected<LauncherPrefsUpdate, std::string> read_prefs_update(const platform::json::Value& v);

std::expected<platform::json::Value, std::string> set_prefs(AppState& state,
                                                            const LauncherPrefsUpdate& update);
std::expected<platform::json::Value, std::string> revoke_approval(AppState& state,
                                                                  const std::string& key);

void kiv_prefs_command(commands::Call& call);
void kiv_set_prefs_command(commands::Call& call);
void kiv_revoke_approval_command(commands::Call& call);

}  // namespace orvane::kiv
