#pragma once

#include <expected>
#include <string>

#include "commands/call.hpp"
#include "settings_view/settings_view.hpp"

namespace orvane::apps {

// Answers a settings command: the snapshot, or the text of what failed.
void answer_settings(commands::Call& call, const std::expected<SettingsView, std::string>& result);

}  // namespace orvane::apps
