#pragma once

#include <optional>
#include <string>

namespace kiv::accelerator {

// The Accelerator dashboard's password from the desktop keyring (service "orvane-launcher",
// account "unity-accelerator-admin"); none when KIV_NO_KEYRING is set (to anything), or when
// there is no entry or no usable keyring. Blocking. Never logged.
std::optional<std::string> read_accelerator_password();

}  // namespace kiv::accelerator
