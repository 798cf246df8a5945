#pragma once

#include <expected>
#include <string>
#include <utility>

#include "launcher-core/settings/settings_store.hpp"

namespace orvane::apps {

// Changes a copy of `settings` (held by the caller under the settings lock), saves the copy, and
// puts it in place only when the save succeeded: after a failed save nothing is in force that
// the user was told was not taken. Answers the save's error text.
template <class Change>
std::expected<void, std::string> change_and_save(core::Settings& settings, Change&& change) {
  core::Settings changed = settings;
  std::forward<Change>(change)(changed);
  if (auto saved = core::save_settings(changed); !saved)
    return std::unexpected(saved.error().message());
  settings = std::move(changed);
  return {};
}

}  // namespace orvane::apps
