#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/repo/context.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "kiv/launcher_prefs.hpp"

namespace orvane {
struct AppState;
class AppHandle;
}  // namespace orvane

namespace orvane::kiv {

// What one package-manager command works with, loaded afresh from disk and the launcher's state
// and dropped when the command ends.
struct KivState {
  ::kiv::KivContext context;
  LauncherPrefs prefs;
  // The installed version of the launcher's own application, when it is a strict version.
  std::optional<::kiv::PackageVersion> pellix_version;
};

// The signed-in session's token as the registry's credential, read afresh at every request.
class SessionCredential final : public ::kiv::RegistryCredential {
 public:
  explicit SessionCredential(std::shared_ptr<AppState> state) : state_(std::move(state)) {}
  std::expected<std::optional<std::string>, ::kiv::KivError> authorization() override;
  std::expected<std::optional<std::string>, ::kiv::KivError> refresh_authorization() override;

 private:
  std::shared_ptr<AppState> state_;
};

// `app` is given by project operations only, whose downloads report progress. Takes the
// settings and installed-apps locks one after the other, each for one read.
std::expected<KivState, std::string> load_kiv_state(const std::shared_ptr<AppState>& state,
                                                    AppHandle* app, bool offline);

// The developer override when developer mode is on and the override is allowed (trailing "/"
// removed), else the configured registry.
std::string effective_registry_url(AppState& state, const LauncherPrefs& prefs);

// https with a host, or plain http to this machine only: "localhost", 127.0.0.1 or ::1, judged
// on the host as a browser would read it.
bool is_allowed_registry_url(std::string_view text);

}  // namespace orvane::kiv
