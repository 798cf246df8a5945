#pragma once

#include <expected>
#include <functional>
#include <string>

#include "settings_view/settings_view.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::platform::sync {
class AsyncLock;
}

namespace orvane::shortcuts {

// At most one shortcut sync or switch change runs at a time. Taken before the settings lock and
// the installed-apps lock. A sync waiting for it is a queued task, not a blocked worker.
platform::sync::AsyncLock& shortcut_sync_lock();

enum class ShortcutKind { desktop, start_menu };

// Brings the per-game shortcut record in line with the installed games and saves the settings
// when it changed. Call with shortcut_sync_lock held. This system writes no shortcut file, so the
// placement step hands the record back unchanged.
std::expected<void, std::string> sync_shortcuts(AppState& state);

// The background sync after start-up, an install, an uninstall or a relocation, as a task of its
// own that nobody waits for; a failure is only logged.
void save_shortcut_state(AppState& state);

// Stores one of the two switches (turning it on brings back that kind's deleted choices), then
// syncs, and hands the settings page to `done`, on a task of the runtime once the lock was this
// change's.
using SettingsAnswer = std::function<void(std::expected<SettingsView, std::string>)>;
void apply_shortcut_settings(AppState& state, ShortcutKind kind, bool enabled, SettingsAnswer done);

}  // namespace orvane::shortcuts
