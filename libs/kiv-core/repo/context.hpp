#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/repo/config.hpp"
#include "kiv-core/trust/trust_settings.hpp"

namespace kiv {

// The value stored for a repository's header (repository URL, header name), or none. Shared,
// and callable from any thread.
using HeaderSecretLookup =
    std::function<std::optional<std::string>(std::string_view url, std::string_view name)>;

// Progress of a long transfer: (package name, bytes done, total bytes when known). Shared, and
// callable from several threads at once.
using ProgressReporter = std::function<void(std::string_view name, std::uint64_t done,
                                            std::optional<std::uint64_t> total)>;

// The credential offered to the package registry's own servers: the "Authorization" value to
// send now, and a new one after a 401 (none: the first answer stands). Thread-safe.
class RegistryCredential {
 public:
  virtual ~RegistryCredential() = default;
  virtual std::expected<std::optional<std::string>, KivError> authorization() = 0;
  virtual std::expected<std::optional<std::string>, KivError> refresh_authorization() = 0;
};

// How listing fetches and downloads use the network. The defaults suit a desktop; tests shorten
// them.
struct HttpSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  // The longest wait for a reply head, and the longest pause inside a body.
  std::chrono::milliseconds idle_timeout{30'000};
  // A body that brings fewer than `low_speed_bytes` in any `low_speed_window` is ended: a server
  // that trickles never pauses long enough for the idle time-out, yet must not hold a command.
  std::uint64_t low_speed_bytes = 16 * 1024;
  std::chrono::milliseconds low_speed_window{30'000};
  // The longest one listing request, and one archive request, may take from start to end.
  std::chrono::milliseconds listing_deadline{10 * 60'000};
  std::chrono::milliseconds download_deadline{2 * 60 * 60'000};
  // The largest listing body accepted (decoded bytes).
  std::size_t max_listing_body = std::size_t{256} << 20;
  // The most a download takes when its listing gives no size.
  std::uint64_t max_unsized_download = std::uint64_t{4} << 30;
};

// The read-only working state of one package-manager command.
struct KivContext {
  std::filesystem::path home;
  Config config;
  std::string registry_url;                    // without trailing "/"
  std::string builtin_key{kBuiltinPublicKey};  // the registry's public key
  std::vector<std::string> trusted_keys;
  std::shared_ptr<const HeaderSecretLookup> header_secrets;
  std::shared_ptr<RegistryCredential> registry_credential;
  std::shared_ptr<const ProgressReporter> progress;
  bool offline = false;
  HttpSettings http;
};

// `builtin_key` is the registry's minisign public key, a setting: it decides which packages are
// official and starts the trusted keys.
KivContext new_kiv_context(std::filesystem::path home, Config config, std::string_view registry_url,
                           std::string_view builtin_key = kBuiltinPublicKey);

// The built-in repository's index: the registry URL (trailing "/" removed) and "/kiv.json".
std::string default_index_url(const KivContext& context);

}  // namespace kiv
