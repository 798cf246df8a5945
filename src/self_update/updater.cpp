/*
 * Turns the manifest's updater entry and two environment variables into a configuration, then a
 * configuration plus facts about the running process into an updater. Reading the configuration is
 * lenient: members of the wrong type are skipped and the defaults stay. Strictness sits in
 * build_updater, which stops at the first failure, so an empty endpoint list surfaces there.
 */
#include "self_update/updater.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/restart.hpp"

namespace orvane::self_update {

namespace {

constexpr const char* kEndpointVariable = "PELLIX__UPDATER__ENDPOINT";
constexpr const char* kPubkeyVariable = "PELLIX__UPDATER__PUBKEY";

// A variable set to the empty string counts as unset, so an empty override leaves the manifest's
// value in place.
const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

UpdaterConfig updater_config_from(const platform::json::Value& updater_plugin) {
  UpdaterConfig config;
  if (const auto* endpoints = updater_plugin.find("endpoints");
      endpoints && endpoints->is_array()) {
    for (const auto& e : endpoints->items()) {
      if (e.is_string()) config.endpoints.push_back(e.as_string());
    }
  }
  if (const auto* key = updater_plugin.find("pubkey"); key && key->is_string()) {
    config.pubkey = key->as_string();
  }
  if (const auto* strict = updater_plugin.find("requireSignedVersion");
      strict && strict->is_bool()) {
    config.require_signed_version = strict->as_bool();
  }
  // The overrides must come after the manifest is read: assigning the one-element list drops the
  // manifest's endpoints, whereas an earlier assignment would have them appended to it.
  if (const char* endpoint = non_empty_env(kEndpointVariable)) config.endpoints = {endpoint};
  if (const char* key = non_empty_env(kPubkeyVariable)) config.pubkey = key;
  return config;
}

std::expected<Updater, UpdaterError> build_updater(const UpdaterSetup& setup) {
  if (setup.config.endpoints.empty()) {
    return std::unexpected(updater_error("Updater does not have any endpoints set."));
  }
  auto current = manifest::parse_semantic_version(setup.current_version);
  if (!current) return std::unexpected(updater_error(current.error()));
  Updater u;
  u.config = setup.config;
  u.current_version = setup.current_version;
  u.current = std::move(*current);
  u.bundle_type = setup.bundle_type;
  u.user_agent = fmt::format("orvane-launcher-updater/{}", setup.current_version);
  auto program = locate_installed_program();
  if (!program) return std::unexpected(updater_error(program.error()));
  u.install_target = std::move(program->path);
  u.target_from_appimage = program->from_appimage;
  return u;
}

}  // namespace orvane::self_update
