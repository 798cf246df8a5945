#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv-core/error/reason.hpp"
#include "kiv-core/registry/registry_client.hpp"
#include "kiv-core/repo/context.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::kiv {

// The registry client of one publish, with the header fixed when it was made, and which of the
// two credentials it carries: "apiKey" or "session".
struct PublishCredential {
  ::kiv::RegistryClient client;
  std::string label;
};

// The answer of both publish commands.
struct PublishOutcome {
  std::string id;
  std::string name;
  std::string version;
  std::string state;
  std::vector<std::string> reasons;
  std::vector<std::string> warnings;
  std::string credential;

  platform::json::Value to_json() const;
};

// What a template package's package.json gets from the publish command.
struct AuthorInfo {
  std::string version;
  std::string author_name;
  std::string license;
};

// "code: message", or "code (path): message".
std::string reason_line(const ::kiv::Reason& reason);
std::string reason_line(const ::kiv::RemoteReason& reason);

// The API key (KIV_API_KEY, else the keyring) before the session token; neither refuses.
std::expected<PublishCredential, std::string> choose_publish_credential(
    std::string_view registry_url, const std::optional<std::string>& session_token);

// A fresh folder in the system's temporary folder, removed with everything in it when dropped.
class PublishTempDir {
 public:
  static std::expected<PublishTempDir, std::string> create();
  PublishTempDir(PublishTempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  PublishTempDir& operator=(PublishTempDir&&) = delete;
  PublishTempDir(const PublishTempDir&) = delete;
  ~PublishTempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PublishTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};
inline std::expected<PublishTempDir, std::string> create_publish_tempdir() {
  return PublishTempDir::create();
}

// Inspects the packed archive strictly against its package.json, publishes it and turns the
// registry's final answer into the outcome.
std::expected<PublishOutcome, std::string> publish_archive(std::string_view manifest_text,
                                                           std::vector<std::string> warnings,
                                                           const PublishCredential& credential,
                                                           const std::filesystem::path& archive);

// <kiv home>/templates/<id> when the id is a usable folder name.
std::expected<std::filesystem::path, std::string> template_dir_for_id(
    const std::filesystem::path& home, std::string_view id);

// The package-manager state a publish reads: the context of the registry in force.
using LoadPublishContext = std::function<std::expected<::kiv::KivContext, std::string>(AppState&)>;

// Builds a template package from a local template into `output`, as packing does for a folder.
struct BuiltPackage {
  std::filesystem::path archive;
  std::string manifest_text;
  std::vector<::kiv::Reason> warnings;
};
using BuildTemplatePackage = std::function<std::expected<BuiltPackage, std::string>(
    const ::kiv::KivContext&, const std::filesystem::path& template_dir,
    const std::filesystem::path& output, const AuthorInfo&)>;

// The two commands' bodies.
std::expected<PublishOutcome, std::string> kiv_publish_package(AppState& state,
                                                               const LoadPublishContext& load,
                                                               const std::filesystem::path& dir);
std::expected<PublishOutcome, std::string> kiv_template_publish(
    AppState& state, const LoadPublishContext& load, const BuildTemplatePackage& build,
    std::string_view id, std::string_view version, std::string_view license);

}  // namespace orvane::kiv
