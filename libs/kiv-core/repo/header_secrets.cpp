/*
 * Keeps repository header values and the API key in the OS keyring. Reads, stores and deletions
 * reach it through open_keyring_entry, so KIV_NO_KEYRING turns them all off in one place. Header
 * entries are found by the user name built in header_keyring_user, which is how store, read and
 * forget meet at the same entry.
 */
#include "kiv-core/repo/header_secrets.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "kiv-core/repo/kiv_home.hpp"
#include "platform/keyring/keyring.hpp"

namespace kiv {

namespace keyring = orvane::platform::keyring;

namespace {

constexpr std::string_view kService = "kiv";

std::optional<std::string> read_entry(const KeyringEntry& e) {
  auto s = keyring::read_secret(kService, e.user);
  if (!s) return std::nullopt;
  return std::move(*s);
}

}  // namespace

std::string header_keyring_user(std::string_view url, std::string_view name) {
  std::string lower(name);
  // Header names do not depend on case, so "X-Token" and "x-token" must share one entry.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format("header {} {}", without_trailing_slashes(url), lower);
}

std::optional<KeyringEntry> open_keyring_entry(std::string_view user) {
  if (const char* off = std::getenv("KIV_NO_KEYRING");
      off != nullptr && *off != '\0' && std::string_view(off) != "0") {
    return std::nullopt;
  }
  return KeyringEntry{std::string(user)};
}

std::optional<std::string> read_header_secret(std::string_view url, std::string_view name) {
  auto e = open_keyring_entry(header_keyring_user(url, name));
  if (!e) return std::nullopt;
  return read_entry(*e);
}

bool store_header_secret(std::string_view url, std::string_view name, std::string_view value) {
  auto e = open_keyring_entry(header_keyring_user(url, name));
  if (!e) return false;
  const std::string label =
      fmt::format("kiv repository header {} for {}", name, without_trailing_slashes(url));
  if (!keyring::write_secret(kService, e->user, label, value)) return false;
  // Reads back by the same path a later command takes, so a write that was accepted but not kept
  // counts as not stored.
  auto back = read_header_secret(url, name);
  return back && *back == value;
}

void forget_header_secret(std::string_view url, std::string_view name) {
  if (auto e = open_keyring_entry(header_keyring_user(url, name))) {
    (void)keyring::delete_secret(kService, e->user);
  }
}

std::optional<std::string> read_api_key() {
  // The variable is looked at before the keyring is opened, so it works with KIV_NO_KEYRING set
  // too.
  if (const char* k = std::getenv("KIV_API_KEY"); k != nullptr && *k != '\0') return std::string(k);
  auto e = open_keyring_entry("api_key");
  if (!e) return std::nullopt;
  return read_entry(*e);
}

}  // namespace kiv
