/*
 * Keeps one API key in the OS keyring and describes it by a flag and a short prefix. Reading and
 * writing both get their entry from cli_key_entry, so they meet at the same service and user.
 * Storing ends with a fresh read, so the status it answers comes from the keyring and not from the
 * text passed in.
 */
#include "kiv/cli_key.hpp"

#include "platform/keyring/keyring.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace json = platform::json;
namespace keyring = platform::keyring;

namespace {

constexpr std::string_view kLog = "orvane::kiv";
constexpr std::string_view kService = "kiv";
constexpr std::string_view kUser = "api_key";
constexpr std::size_t kPrefixChars = 8;

// Counts UTF-8 characters, not bytes, so no valid character is cut in half: two characters of
// "aéb" are three bytes. A byte that starts no valid sequence counts as one character, which also
// keeps the loop moving.
std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < s.size(); ++n) {
    const std::size_t len = platform::text::valid_sequence_length(s.substr(at));
    at += len == 0 ? 1 : len;
  }
  return std::string(s.substr(0, at));
}

CliKeyStatus status_of(const std::optional<std::string>& key) {
  if (!key) return {};
  const std::string_view trimmed = platform::text::trim(*key);
  if (trimmed.empty()) return {};
  return {true, first_chars(trimmed, kPrefixChars)};
}

}  // namespace

json::Value CliKeyStatus::to_json() const {
  json::Value v = json::Value::object();
  v.set("stored", stored);
  v.set("prefix", prefix ? json::Value(*prefix) : json::Value());
  return v;
}

std::expected<::kiv::KeyringEntry, std::string> cli_key_entry() {
  auto entry = ::kiv::open_keyring_entry(kUser);
  if (!entry)
    return std::unexpected(std::string("KIV_NO_KEYRING is set, so the OS keyring is not used"));
  return std::move(*entry);
}

std::optional<std::string> read_stored_cli_key() {
  auto entry = cli_key_entry();
  if (!entry) return std::nullopt;
  auto secret = keyring::read_secret(kService, entry->user);
  // Trimming serves only this test; the secret is returned with any white space it was stored
  // with. A failed read and a blank secret both end as none.
  if (!secret || platform::text::trim(*secret).empty()) return std::nullopt;
  return std::move(*secret);
}

CliKeyStatus kiv_cli_key_status() {
  return status_of(read_stored_cli_key());
}

std::expected<CliKeyStatus, std::string> store_cli_key(std::string_view key) {
  const std::string_view trimmed = platform::text::trim(key);
  // A blank key is refused before the keyring is opened, so an earlier key stays as it was.
  if (trimmed.empty()) return std::unexpected(std::string("The key is empty."));
  auto entry = cli_key_entry();
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto written = keyring::write_secret(kService, entry->user, "kiv API key", trimmed);
      !written) {
    return std::unexpected("The OS keyring refused the key: " + written.error().message);
  }
  platform::log::info(kLog, "stored an API key for kiv in the OS keyring");
  return kiv_cli_key_status();
}

}  // namespace orvane::kiv
