#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manifest/semantic_version.hpp"
#include "platform/json/value.hpp"
#include "self_update/bundle_type.hpp"
#include "self_update/updater_error.hpp"

namespace orvane::self_update {

// Where the feed is and which key signs the builds, with the limits of the requests.
struct UpdaterConfig {
  std::vector<std::string> endpoints;  // feed URLs, tried in order
  std::string pubkey;                  // base64 of the minisign public-key file
  bool require_signed_version = false;
  // No request may hang: a connection must open, and the reply (head and each piece of the
  // body) must keep coming, within these times.
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{60'000};
  // How long an offered build that failed its signature check is held back before the same
  // build is tried again: the interface's interval between update checks.
  std::chrono::milliseconds hold_back{std::chrono::minutes(15)};
  // How long the privileged step of a Debian or RPM install may run before it is stopped.
  std::chrono::milliseconds install_limit{std::chrono::minutes(10)};
};

// What every self-update command builds afresh: the configuration and what this process is.
struct Updater {
  UpdaterConfig config;
  std::string current_version;  // as text
  manifest::SemanticVersion current;
  std::optional<BundleType> bundle_type;
  // The file an install replaces: the installed program (APPIMAGE when the AppImage runtime gave
  // a regular file, else our own executable).
  std::filesystem::path install_target;
  bool target_from_appimage = false;
  std::string user_agent;
};

// The process's side of the updater, fixed at start.
struct UpdaterSetup {
  UpdaterConfig config;
  std::string current_version;
  std::optional<BundleType> bundle_type;
};

// The configuration of the manifest's "updater" plugin entry, with the deployment's overrides:
// PELLIX__UPDATER__ENDPOINT replaces the endpoint list with one URL and PELLIX__UPDATER__PUBKEY
// the public key (same base64 form); both default to the manifest's built-in values.
UpdaterConfig updater_config_from(const platform::json::Value& updater_plugin);

// Fails with "Updater does not have any endpoints set." without endpoints, with the system's
// text when our own executable's path cannot be read.
std::expected<Updater, UpdaterError> build_updater(const UpdaterSetup& setup);

}  // namespace orvane::self_update
