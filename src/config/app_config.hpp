#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/env_layer.hpp"

// The launcher's application configuration: where the remote services are and the switches that
// differ between builds and test set-ups. Built once at start from built-in defaults and
// PELLIX__* environment variables; never written anywhere.
namespace orvane::config {

inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.orvane.com";
inline constexpr std::string_view kDefaultGameId = "pellixV7qK2mZr8Xw3NtA";
// The social VR application's name where the launcher shows it outside its own window.
inline constexpr std::string_view kDefaultGameName = "PELLIX";
inline constexpr std::string_view kDefaultBranch = "main";
inline constexpr std::string_view kDefaultRegistryUrl = "https://packages.orvane.com";
inline constexpr std::string_view kDefaultPatchNotesUrl = "https://orvane.com/pellix/patch-notes";
inline constexpr bool kDefaultRequireLogin = true;

// The session token of the placeholder developer session used when sign-in is not required:
// the launcher's token prefix and a fixed suffix, joined at run time. It is a setting
// (PELLIX__DEV_SESSION_TOKEN) so that no build carries a credential it cannot change.
std::string default_dev_session_token();

// Appended to an API base URL to give the browser sign-in page.
inline constexpr std::string_view kAuthLoginPath = "/v1/auth/login";

struct ApiConfig {
  std::string base_url;  // never ends in "/"
  std::string auth_url;
  bool operator==(const ApiConfig&) const = default;
};

struct ContentConfig {
  std::string game_id;
  std::string branch;
  bool operator==(const ContentConfig&) const = default;
};

struct KivConfig {
  std::string registry_url;  // never ends in "/"
  // The registry's minisign public key, which makes packages official; the build's default is
  // a placeholder until the registry's own key is configured here.
  std::string registry_public_key;
  // Unity's release service, which gives the Hub install link of an editor version.
  std::string unity_release_url;  // never ends in "/"
  bool operator==(const KivConfig&) const = default;
};

struct UiConfig {
  std::string patch_notes_url;
  bool operator==(const UiConfig&) const = default;
};

struct AppConfig {
  ApiConfig api;
  ContentConfig content;
  KivConfig kiv;
  UiConfig ui;
  std::string app_version;
  std::string git_hash;
  bool git_dirty = false;
  std::string build_date;
  bool require_login = true;
  // Not part of what the interface is shown or what is logged.
  std::string dev_session_token;
  bool operator==(const AppConfig&) const = default;
};

// The layered configuration as read, before it is finished into an AppConfig.
struct RawApi {
  std::string base_url;
  std::optional<std::string> auth_url;
};

struct RawConfig {
  RawApi api;
  ContentConfig content;
  KivConfig kiv;
  UiConfig ui;
  bool require_login = true;
  std::string dev_session_token;
};

// A failure to read the layered configuration. The text names the key and what was wrong with
// it, never the value, so that it can be logged whatever the environment holds.
struct ConfigError {
  std::string text;
  const std::string& message() const { return text; }
};

// The built-in defaults as the first layer of the tree.
ConfigNode defaults_layer();
// Reads the merged tree. Keys that no field declares are ignored.
std::expected<RawConfig, ConfigError> read_raw_config(const ConfigNode& root);

// What the launcher runs with when the configuration cannot be read: defaults and build
// information, nothing from the environment.
AppConfig builtin_app_config();

// Trims trailing "/" from the URLs, derives the sign-in URL when none is given, adds the build
// information.
AppConfig app_config_from_raw(RawConfig raw);

// Points the pair at a developer endpoint: the base URL without trailing "/" and its sign-in
// page. The caller has validated the URL.
void apply_dev_endpoint(ApiConfig& api, std::string_view url);

// Builds the configuration from this environment and logs one record about it. Never fails: a
// configuration that cannot be read gives way to builtin_app_config().
AppConfig load_app_config(std::span<const EnvVar> env);
// The same, from the process environment.
AppConfig load_app_config();

// AppConfig { api: ApiConfig { base_url: "...", auth_url: "..." }, ..., require_login: true }
std::string debug_string(const AppConfig& config);
// ["PELLIX__A", "PELLIX__B"], the form in which log records show a list of names.
std::string debug_list(std::span<const std::string> items);

}  // namespace orvane::config
