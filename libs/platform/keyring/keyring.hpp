#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvane::platform::keyring {

struct KeyringError {
  enum class Kind {
    no_entry,     // nothing stored under the service and account
    unavailable,  // no Secret Service on the session bus, or it refused (a locked collection)
    other,
  };
  Kind kind;
  std::string message;
};

// One secret of the desktop's keyring (the freedesktop Secret Service), found by its service
// and account attributes, as `secret-tool lookup service S account A` finds it.
std::expected<std::string, KeyringError> read_secret(std::string_view service, std::string_view account);
std::expected<void, KeyringError> write_secret(std::string_view service, std::string_view account,
                                               std::string_view label, std::string_view secret);
// Removing an entry that does not exist is a no_entry error.
std::expected<void, KeyringError> delete_secret(std::string_view service, std::string_view account);

}  // namespace orvane::platform::keyring
