/*
 * Publishes a package to the registry, either from a folder or from a local template. Both
 * commands load the context, choose a credential, make a temporary folder and have an archive made
 * in it; publish_archive then inspects the archive, sends it and shapes the answer. A failure at
 * any of these steps ends the publish with its text. The temporary folder is owned by a local
 * variable, so it goes away on early returns as well as after a finished publish.
 */
#include "kiv/kiv_publish.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "auth/session.hpp"
#include "kiv-core/archive/inspection.hpp"
#include "kiv-core/archive/packing.hpp"
#include "kiv-core/fs/removal.hpp"
#include "kiv-core/manifest/package_manifest.hpp"
#include "kiv-core/manifest/package_name.hpp"
#include "kiv-core/registry/publish.hpp"
#include "kiv-core/repo/header_secrets.hpp"
#include "kiv-core/repo/kiv_home.hpp"
#include "kiv-core/semver/package_version.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::kiv {

namespace json = platform::json;

namespace {

json::Value text_list(const std::vector<std::string>& lines) {
  json::Value v = json::Value::array();
  for (const auto& l : lines) v.push(l);
  return v;
}

std::optional<std::string> copy_session_token(AppState& state) {
  // Held only to copy the token: a sign-out during the publish does not touch it.
  return auth::session_token(*state.session.lock());
}

}  // namespace

json::Value PublishOutcome::to_json() const {
  json::Value v = json::Value::object();
  v.set("id", id);
  v.set("name", name);
  v.set("version", version);
  v.set("state", state);
  v.set("reasons", text_list(reasons));
  v.set("warnings", text_list(warnings));
  v.set("credential", credential);
  return v;
}

std::string reason_line(const ::kiv::Reason& reason) {
  return ::kiv::display_reason(reason);
}

std::string reason_line(const ::kiv::RemoteReason& reason) {
  return ::kiv::display_remote_reason(reason);
}

// An API key wins even when a session token is present. The label records which one was taken and
// later becomes the outcome's credential. The only failure is having neither.
std::expected<PublishCredential, std::string> choose_publish_credential(
    std::string_view registry_url, const std::optional<std::string>& session_token) {
  std::optional<std::string> secret;
  std::string label;
  if (auto key = ::kiv::read_api_key()) {
    secret = std::move(key);
    label = "apiKey";
  } else if (session_token) {
    secret = session_token;
    label = "session";
  } else {
    return std::unexpected(
        std::string("sign in, or create an API key with the kiv_publish scope in Settings"));
  }
  auto credential = std::make_shared<::kiv::StaticCredential>(::kiv::bearer_header(*secret));
  return PublishCredential{::kiv::new_registry_client(registry_url, std::move(credential)),
                           std::move(label)};
}

// An object is made only once the folder exists, so the destructor has nothing to undo after a
// failed create.
std::expected<PublishTempDir, std::string> PublishTempDir::create() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec.message());
  std::string pattern = (base / "kiv-publish-XXXXXX").string();
  // mkdtemp creates the folder and writes the real name over the X's in place, so it needs a
  // writable string, and `pattern` holds the finished path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(std::string(std::strerror(errno)));
  return PublishTempDir(std::filesystem::path(pattern));
}

PublishTempDir::~PublishTempDir() {
  // Moving leaves the source with an empty path, so the folder is removed once, by its last owner.
  // A failed removal is ignored.
  if (path_.empty()) return;
  (void)::kiv::remove_path(path_);
}

// The manifest text must belong to the archive: the name and version parsed from it are what the
// inspection compares against, and the same text goes into the request.
std::expected<PublishOutcome, std::string> publish_archive(std::string_view manifest_text,
                                                           std::vector<std::string> warnings,
                                                           const PublishCredential& credential,
                                                           const std::filesystem::path& archive) {
  auto manifest = ::kiv::parse_package_manifest(manifest_text);
  if (!manifest) return std::unexpected(manifest.error().message());
  auto inspection =
      ::kiv::inspect_package_zip(archive, std::pair{manifest->name, manifest->version}, true);
  if (!inspection) return std::unexpected(inspection.error().message());
  // An inspection can succeed and still list reasons. A single one stops the publish here, before
  // anything is sent, and all of them go into the error together with the archive's path.
  if (!inspection->reasons.empty()) {
    return std::unexpected(
        ::kiv::KivError(::kiv::KivError::Invalid{platform::text::to_utf8_lossy(archive.native()),
                                                 inspection->reasons})
            .message());
  }
  ::kiv::PublishRequest request;
  // The request only points at the client, so the caller's credential has to live until
  // publish_package returns.
  request.client = &credential.client;
  request.name = manifest->name;
  request.version = manifest->version;
  request.archive = archive;
  request.manifest = std::string(manifest_text);
  auto result = ::kiv::publish_package(request);
  if (!result) return std::unexpected(result.error().message());
  PublishOutcome out;
  out.id = result->id;
  out.name = result->name;
  out.version = result->version;
  out.state = ::kiv::publish_state_text(result->state);
  for (const auto& r : result->reasons) out.reasons.push_back(reason_line(r));
  out.warnings = std::move(warnings);
  // Registry reasons appear twice in the answer, in their own list and after the local warnings.
  // One packing warning and two reasons give two entries in reasons and three in warnings.
  out.warnings.insert(out.warnings.end(), out.reasons.begin(), out.reasons.end());
  out.credential = credential.label;
  return out;
}

std::expected<std::filesystem::path, std::string> template_dir_for_id(
    const std::filesystem::path& home, std::string_view id) {
  // The id becomes a path component below the templates folder, so it is checked before it is
  // joined. Whether the folder exists is not looked at here.
  if (!::kiv::is_safe_package_name(id))
    return std::unexpected(fmt::format("`{}` is not a template id", id));
  return ::kiv::templates_dir(home) / std::string(id);
}

std::expected<PublishOutcome, std::string> kiv_publish_package(AppState& state,
                                                               const LoadPublishContext& load,
                                                               const std::filesystem::path& dir) {
  auto context = load(state);
  if (!context) return std::unexpected(std::move(context.error()));
  // Choosing the credential before packing means that a user with neither key nor session is told
  // so before any file work starts.
  auto credential = choose_publish_credential(context->registry_url, copy_session_token(state));
  if (!credential) return std::unexpected(std::move(credential.error()));
  // This must stay in scope until publish_archive returns, because the archive lies in the folder
  // it removes.
  auto temp = create_publish_tempdir();
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto packed = ::kiv::pack_package(dir, temp->path());
  if (!packed) return std::unexpected(packed.error().message());
  std::vector<std::string> warnings;
  // Packing warnings do not stop the publish; they travel with it and come back in the outcome.
  for (const auto& w : packed->warnings) warnings.push_back(reason_line(w));
  return publish_archive(packed->manifest_text, std::move(warnings), *credential, packed->path);
}

std::expected<PublishOutcome, std::string> kiv_template_publish(
    AppState& state, const LoadPublishContext& load, const BuildTemplatePackage& build,
    std::string_view id, std::string_view version, std::string_view license) {
  // Checked before anything is loaded. "1.2.0-beta.1" passes, while "1.2.0+5" is refused for its
  // build metadata even though it is valid semver.
  if (!::kiv::parse_version(version) || ::kiv::find_build_metadata(version)) {
    return std::unexpected(
        fmt::format("`{}` is not a version (semver, no build metadata)", version));
  }
  auto context = load(state);
  if (!context) return std::unexpected(std::move(context.error()));
  auto credential = choose_publish_credential(context->registry_url, copy_session_token(state));
  if (!credential) return std::unexpected(std::move(credential.error()));
  // The registry is asked whose credential this is because the answer supplies the author's name,
  // so this has to come before the build that writes it into the package. An account without a
  // handle is named by its id.
  auto me = ::kiv::registry_me(credential->client);
  if (!me) return std::unexpected(me.error().message());
  // The fields are filled by position and are all strings, so reordering AuthorInfo would swap
  // them without a compile error.
  const AuthorInfo author{std::string(version), me->handle.value_or(me->id), std::string(license)};
  auto temp = create_publish_tempdir();
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto folder = template_dir_for_id(context->home, id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto built = build(*context, *folder, temp->path(), author);
  if (!built) return std::unexpected(std::move(built.error()));
  std::vector<std::string> warnings;
  for (const auto& w : built->warnings) warnings.push_back(reason_line(w));
  // From here a template takes the same path as a packed folder, with the builder's manifest text
  // standing for the package.json in its archive.
  return publish_archive(built->manifest_text, std::move(warnings), *credential, built->archive);
}

}  // namespace orvane::kiv
