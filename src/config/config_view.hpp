#pragma once

#include <string_view>

#include "config/api_endpoint.hpp"
#include "config/app_config.hpp"
#include "platform/json/value.hpp"

namespace orvane::config {

// What the interface is told of the configuration: one JSON object with the keys api, content,
// kiv, ui, app_version, git_hash, git_dirty, build_date, require_login, default_api_base_url.
using ConfigView = platform::json::Value;

// `api` comes from the live endpoint, so it shows a developer override; default_api_base_url
// is the loaded base URL from before any override.
ConfigView build_config_view(const AppConfig& config, const ApiEndpoint& live,
                             std::string_view default_api_base_url);

}  // namespace orvane::config
