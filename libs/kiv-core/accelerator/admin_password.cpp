/*
 * Fetches the password from one fixed keyring entry; the environment check runs first, so a set
 * variable, even an empty one, keeps the keyring untouched.
 */
#include "kiv-core/accelerator/admin_password.hpp"

#include <cstdlib>

#include "platform/keyring/keyring.hpp"

namespace kiv::accelerator {

std::optional<std::string> read_accelerator_password() {
  if (std::getenv("KIV_NO_KEYRING") != nullptr) return std::nullopt;
  auto secret =
      orvane::platform::keyring::read_secret("orvane-launcher", "unity-accelerator-admin");
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

}  // namespace kiv::accelerator
