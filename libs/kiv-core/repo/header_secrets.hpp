#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// Secrets of the package manager in the OS keyring, all under the service "kiv" with the user
// name in the account attribute. No call fails: a keyring that cannot be used reads as nothing
// stored, and a store it refuses as not stored.

// "header {url without trailing /} {name in lower case}".
std::string header_keyring_user(std::string_view url, std::string_view name);

// One keyring entry (service "kiv"); none when KIV_NO_KEYRING is set to anything but "" or "0".
struct KeyringEntry {
  std::string user;
};
std::optional<KeyringEntry> open_keyring_entry(std::string_view user);

std::optional<std::string> read_header_secret(std::string_view url, std::string_view name);
// True only when the value is stored and reads back equal.
bool store_header_secret(std::string_view url, std::string_view name, std::string_view value);
void forget_header_secret(std::string_view url, std::string_view name);

// KIV_API_KEY when set and not empty, else the keyring entry "api_key".
std::optional<std::string> read_api_key();

}  // namespace kiv
