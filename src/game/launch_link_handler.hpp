#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/dry_run_launch.hpp"
#include "game/launch_link.hpp"
#include "game/launch_request.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::game {

// The admission of one launch-link handler: only one is admitted at a time, and the admission is
// given back when it goes out of scope, on every way out.
class LaunchLinkAdmission {
 public:
  LaunchLinkAdmission();
  LaunchLinkAdmission(const LaunchLinkAdmission&) = delete;
  LaunchLinkAdmission& operator=(const LaunchLinkAdmission&) = delete;
  ~LaunchLinkAdmission();
  bool admitted() const { return admitted_; }

 private:
  bool admitted_;
};

// Handles one launch link to its end: the game must be installed and not running; with a
// session it is brought up to date first; then it starts with the profile fitting the link's
// mode. A link that arrives while another is handled is dropped. A launch that did not start is
// told in a desktop notification.
void handle_steamvr_launch_link(AppState& state, const LaunchLink& link);

// The first linux profile fitting the mode: for vr one that mentions openvr or steamvr, else any
// VR profile; for desktop the first that is not a VR profile.
std::optional<std::string> pick_profile_for_mode(const std::filesystem::path& install_dir,
                                                 std::string_view game_id, LaunchMode mode);

// Starts the game with no sign-in, no session channel and no Easy Anti-Cheat record: the social
// VR application signs itself in.
std::expected<DryRunLaunch, std::string> start_game_without_session(AppState& state,
                                                                    std::string_view game_id,
                                                                    const LaunchRequest& request);

// Logs, brings the window up and posts "<name> couldn't start" with the detail.
void notify_launch_not_started(AppState& state, std::string_view display_name,
                               std::string_view detail);

}  // namespace orvane::game
