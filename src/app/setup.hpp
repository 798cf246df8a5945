#pragma once

#include <memory>

#include "startup/run.hpp"

namespace orvane {

struct AppState;
class AppHandle;
class DeepLinkIntake;

// The running system from what start-up loaded: the session restored from the keyring (or the
// placeholder developer session when sign-in is not required), AppState placed in the managed
// state, the background work started, deep links taken in and the URL scheme registered. The
// window's own parts (tray, close rule) are the host's.
std::shared_ptr<AppState> setup_app_state(const startup::Prepared& prepared, AppHandle& app, DeepLinkIntake& intake);

}  // namespace orvane
