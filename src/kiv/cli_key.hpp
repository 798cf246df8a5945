#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv-core/repo/header_secrets.hpp"
#include "platform/json/value.hpp"

namespace orvane::kiv {

// Whether the package manager's API key is stored in the OS keyring, and its first characters.
// The key itself never leaves the keyring through these.
struct CliKeyStatus {
  bool stored = false;
  std::optional<std::string> prefix;  // the first 8 characters of the trimmed key

  platform::json::Value to_json() const;  // {"stored":…,"prefix":…}
  bool operator==(const CliKeyStatus&) const = default;
};

// The keyring entry of service "kiv", user "api_key", or why the keyring cannot be used.
std::expected<::kiv::KeyringEntry, std::string> cli_key_entry();
// The stored key as read; none when nothing usable is stored or the keyring cannot be used.
std::optional<std::string> read_stored_cli_key();
CliKeyStatus kiv_cli_key_status();
// Stores the key trimmed of white space, replacing any earlier one, and answers the fresh status.
std::expected<CliKeyStatus, std::string> store_cli_key(std::string_view key);

}  // namespace orvane::kiv
