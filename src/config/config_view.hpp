#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/api_endpoint.hpp"
#include "config/app_config.hpp"
#include "platform/json/value.hpp"

namespace orvane::config {

// What the interface is told of the configuration: one JSON object with the keys api, content,
// kiv, ui, app_version, git_hash, git_dirty, build_date, require_login, default_api_base_url,
// date_locale.
using ConfigView = platform::json::Value;

// `api` comes from the live endpoint, so it shows a developer override; default_api_base_url
// is the loaded base URL from before any override; date_locale is the tag of the locale dates are
// written in (date_locale_tag), null where the user's names none.
ConfigView build_config_view(const AppConfig& config, const ApiEndpoint& live,
                             std::string_view default_api_base_url,
                             const std::optional<std::string>& date_locale);

}  // namespace orvane::config
