#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::game {

enum class LaunchMode { vr, desktop };

// ov-launcher://launch/<game id>?mode=vr|desktop, as SteamVR and Steam entries carry it.
struct LaunchLink {
  std::string game_id;  // the path without its leading and trailing "/", escapes kept
  std::optional<LaunchMode> mode;

  bool operator==(const LaunchLink&) const = default;
};

std::optional<LaunchLink> parse_launch_link(const platform::url::Url& url);
// Whether a command-line argument is a launch link.
bool is_launch_link(std::string_view argument);

// Where launch links go: handles the link on a task of its own and returns at once
// (handle_steamvr_launch_link).
void spawn_launch_link_handler(AppState& state, const LaunchLink& link);

}  // namespace orvane::game
