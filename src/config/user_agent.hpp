#pragma once

#include <string>

namespace orvane::config {

// The User-Agent of the launcher's requests: "orvane-launcher/" and its version.
std::string launcher_user_agent();

}  // namespace orvane::config
