/*
 * Reads, stores and deletes secrets in the desktop keyring through libsecret. An entry is found by
 * its service and account attributes, which the three functions pass along with the same schema.
 * The calls are synchronous and block the calling thread until the secret service answers.
 * Failures that libsecret reports go through from_gerror(), while a missing entry is told apart as
 * no_entry.
 */
#include "platform/keyring/keyring.hpp"

#include <libsecret/secret.h>

#include <string>

namespace orvane::platform::keyring {

namespace {

// Built once and kept for the life of the program, so the pointer stays valid. The entry with the
// null name ends the attribute list.
const SecretSchema* schema() {
  // The attribute names match what secret-tool and other keyring users expect; the schema name
  // is not matched, so entries are found by their attributes alone.
  static const SecretSchema s = {
      "com.orvane.launcher.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes over `error` and frees it, so the caller must not use it afterwards. Null is accepted and
// gives a general message.
KeyringError from_gerror(GError* error) {
  KeyringError e{KeyringError::Kind::other, error != nullptr ? error->message : "keyring error"};
  if (error != nullptr) {
    // D-Bus and I/O failures and a locked keyring mean the store cannot be reached now, which
    // callers can tell from other errors by the kind.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
        (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)) {
      e.kind = KeyringError::Kind::unavailable;
    }
    g_error_free(error);
  }
  return e;
}

}  // namespace

std::expected<std::string, KeyringError> read_secret(std::string_view service, std::string_view account) {
  // libsecret takes null-terminated strings, which a string_view does not promise, hence the
  // copies.
  const std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                              a.c_str(), nullptr);
  // A null result means either failure or no match, so the error has to be checked first.
  if (error != nullptr) return std::unexpected(from_gerror(error));
  if (secret == nullptr) return std::unexpected(KeyringError{KeyringError::Kind::no_entry, "no matching entry found in secure storage"});
  std::string out(secret);
  // The text belongs to libsecret's allocator and needs its own free function, which also clears
  // the memory.
  secret_password_free(secret);
  return out;
}

std::expected<void, KeyringError> write_secret(std::string_view service, std::string_view account,
                                               std::string_view label, std::string_view secret) {
  const std::string s(service), a(account), l(label), v(secret);
  GError* error = nullptr;
  // Storing under a service and account already present updates that entry. The label is what
  // keyring programs display and plays no part in lookups. The last nullptr ends the attribute
  // list.
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), v.c_str(), nullptr,
                                                 &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (!ok) return std::unexpected(from_gerror(error));
  return {};
}

std::expected<void, KeyringError> delete_secret(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  // False is returned both on failure and when nothing matched; only the error tells them apart.
  if (error != nullptr) return std::unexpected(from_gerror(error));
  if (!removed) return std::unexpected(KeyringError{KeyringError::Kind::no_entry, "no matching entry found in secure storage"});
  return {};
}

}  // namespace orvane::platform::keyring
