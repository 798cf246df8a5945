#pragma once

#include <string>
#include <string_view>

namespace orvane::manifest {

// The security-policy source that admits exactly this inline script: "'sha256-" followed by the
// base64 SHA-256 of the script's text and "'" (53 characters).
std::string csp_script_hash(std::string_view script);

}  // namespace orvane::manifest
