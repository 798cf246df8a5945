/*
 * Fetches and decrypts the manifests that an update check or an install run works from.
 * fetch_version_manifest asks the store API, with the session if there is one, and parses the list
 * of depots. load_platform_manifests then walks that list with a separate client: for a depot that
 * applies here it decodes the key, downloads the sealed manifest through its URL, decrypts it and
 * adds the patch manifest if one can be had. The keys for manifest, chunks and patches are all
 * derived from the depot's one KEK.
 */
#include "updates/version_manifest_fetch.hpp"

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "config/user_agent.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/encoding/base64url.hpp"
#include "quarn-core/error/content_error.hpp"
#include "quarn-core/manifest/depot_manifest.hpp"
#include "quarn-core/manifest/limits.hpp"
#include "quarn-core/manifest/patch_manifest.hpp"

namespace orvane::updates {

namespace http = platform::http;
namespace log = platform::log;
using platform::ContextError;

namespace {

constexpr std::string_view kLog = "orvane::updates";
constexpr std::string_view kManifestLabel = "GET /v1/client/manifest";
using quarn::kMaxDepotManifestBytes;
using quarn::kMaxVersionManifestBytes;

// The query of a pre-signed URL carries its signature, so it is cut off before the URL goes into
// an error text: "host/a?sig=1" becomes "host/a". A URL without "?" stays whole, since find then
// gives npos.
std::string without_query(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

// A view and not a copy: the string must outlive the use of the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The body of a pre-signed manifest URL, or the failure's text.
std::expected<std::string, std::string> get_manifest(const http::HttpClient& client,
                                                     const std::string& url) {
  http::Request request;
  request.url = url;
  // Bounds how much an unexpected reply can make the client hold in memory.
  request.max_body = kMaxDepotManifestBytes;
  auto reply = client.send(request);
  if (!reply) return std::unexpected(reply.error().message);
  if (reply->status < 200 || reply->status > 299) {
    return std::unexpected(
        fmt::format("GET {} returned {}", without_query(url), http::status_text(reply->status)));
  }
  return std::move(reply->body);
}

}  // namespace

bool applies_here(const quarn::DepotEntry& depot) {
  return !depot.platform || *depot.platform == quarn::Platform::linux;
}

std::expected<quarn::VersionManifest, api::ApiError> fetch_version_manifest(
    const api::ApiClient& client, std::string_view game_id, std::string_view branch, bool fresh) {
  // Both values are encoded, so a "&" or "#" in a branch name stays part of the value and cannot
  // end it or begin another parameter.
  const std::string url = fmt::format("{}/v1/client/manifest/{}?branch={}", client.base_url(),
                                      http::form_encode(game_id), http::form_encode(branch));
  // The session goes only over TLS, or to this machine.
  if (client.token() && !url.starts_with("https://") && !http::is_loopback_url(url)) {
    // This returns before a request is built, so nothing is sent at all. A client without a token
    // passes the check, having no session to protect.
    return std::unexpected(api::ApiError::other(
        fmt::format("{}: refusing to send the session over an unencrypted connection to {}",
                    kManifestLabel, http::origin_of(url).value_or(url))));
  }
  http::Request request;
  request.url = url;
  request.max_body = kMaxVersionManifestBytes;
  if (client.token())
    request.headers.push_back({"Authorization", "Bearer " + *client.token(), true});
  // Without `fresh` a cached reply up to 900 seconds old, a quarter of an hour, will do; with it,
  // caches must check with the server before they reuse one.
  request.headers.push_back({"Cache-Control", fresh ? "no-cache" : "max-age=900", false});

  auto reply = client.http().send(request);
  if (!reply) {
    const auto& e = reply.error();
    // A body error means the status had already arrived, so the status decides first: a 503 with a
    // broken body is classified as a 503, with an empty text for the body. Only a 2xx reply whose
    // body could not be read counts as undecodable. Other kinds of error are reported as transport
    // errors.
    if (e.kind != http::HttpError::Kind::body)
      return std::unexpected(api::transport_error(kManifestLabel, e.message));
    if (e.status < 200 || e.status > 299)
      return std::unexpected(api::classify_http_status(e.status, ""));
    return std::unexpected(api::ApiError::other(
        fmt::format("{}: could not decode the response: {}", kManifestLabel, e.message)));
  }
  if (reply->status < 200 || reply->status > 299) {
    // Here the body was read in full, so the classifier gets it along with the status.
    return std::unexpected(api::classify_http_status(reply->status, reply->body));
  }
  auto manifest = quarn::parse_version_manifest(reply->body);
  if (!manifest) {
    return std::unexpected(api::ApiError::other(fmt::format(
        "{}: could not decode the response: {}", kManifestLabel, manifest.error().text())));
  }
  return std::move(*manifest);
}

std::expected<http::HttpClient, std::string> build_manifest_client() {
  // The limits cover connecting, waiting for the head and idling; no limit for the whole transfer
  // is set here, so a large manifest on a slow line is not cut off by one.
  http::HttpClient::Options options;
  options.user_agent = config::launcher_user_agent();
  options.timeouts.connect = std::chrono::seconds(10);
  options.timeouts.head = std::chrono::seconds(60);
  options.timeouts.idle = std::chrono::seconds(60);
  auto client = http::HttpClient::create(std::move(options));
  // The cause is replaced by a fixed text, which callers use as the whole message.
  if (!client) return std::unexpected(std::string("build manifest http client"));
  return std::move(*client);
}

std::expected<quarn::Key, ContextError> decode_depot_kek(const quarn::DepotEntry& depot) {
  if (!depot.kek)
    return std::unexpected(
        ContextError(fmt::format("depot {}: API did not return KEK", depot.depot_id)));
  auto bytes = quarn::base64url_decode(*depot.kek);
  if (!bytes) {
    return std::unexpected(
        ContextError(fmt::format("decode base64url KEK for depot {}", depot.depot_id),
                     "not unpadded URL-safe base64"));
  }
  // The copy below writes as many bytes as were decoded, so the length is checked first: a longer
  // value would run past the end of the key, and a shorter one would leave zeros in its tail. A
  // 16-byte value fails with "KEK is 16 bytes, expected 32".
  if (bytes->size() != 32) {
    return std::unexpected(ContextError(
        fmt::format("depot {}: KEK is {} bytes, expected 32", depot.depot_id, bytes->size())));
  }
  quarn::Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::expected<std::vector<quarn::LoadedDepot>, ContextError> load_platform_manifests(
    const http::HttpClient& client, const quarn::VersionManifest& manifest) {
  std::vector<quarn::LoadedDepot> loaded;
  for (const auto& entry : manifest.depots) {
    // Skipped before its fields are looked at, so a depot for another platform may lack a key or a
    // URL without failing the call.
    if (!applies_here(entry)) continue;
    auto kek = decode_depot_kek(entry);
    if (!kek) return std::unexpected(std::move(kek.error()));
    if (!entry.manifest_url) {
      return std::unexpected(
          ContextError(fmt::format("depot {}: API did not return manifest_url", entry.depot_id)));
    }
    // Depots are fetched one after another, and `sealed` holds the bytes that the decryption below
    // only views.
    auto sealed = get_manifest(client, *entry.manifest_url);
    if (!sealed) {
      return std::unexpected(
          ContextError(fmt::format("fetch encrypted manifest for depot {}", entry.depot_id),
                       std::move(sealed.error())));
    }
    auto depot_manifest = quarn::decrypt_depot_manifest(quarn::derive_manifest_kek(*kek),
                                                        entry.manifest_hash, bytes_of(*sealed));
    if (!depot_manifest) {
      return std::unexpected(ContextError(fmt::format(
          "decrypt depot manifest for {}: {}", entry.depot_id, depot_manifest.error().message())));
    }
    quarn::LoadedDepot depot;
    depot.depot_id = entry.depot_id;
    depot.manifest = std::move(*depot_manifest);
    depot.chunk_key = quarn::derive_chunk_kek(*kek);

    // Patches are optional: without an announced hash nothing is requested and the depot keeps its
    // default patch fields.
    if (entry.patch_hash) {
      const quarn::Key patch_key = quarn::derive_patch_kek(*kek);
      // The lambda is called on the spot so that its returns leave only the patch step. A missing
      // URL, a network error, a bad status and a failed decryption thus all end in the one warning
      // below, instead of failing the whole load.
      auto patch = [&]() -> std::expected<quarn::PatchManifest, quarn::ContentError> {
        if (!entry.patch_url)
          return std::unexpected(quarn::ContentError::missing_patch_url(entry.depot_id));
        http::Request request;
        request.url = *entry.patch_url;
        request.max_body = kMaxDepotManifestBytes;
        auto reply = client.send(request);
        if (!reply) return std::unexpected(quarn::ContentError::network(reply.error().message));
        if (reply->status < 200 || reply->status > 299) {
          return std::unexpected(quarn::ContentError::cdn_status(
              static_cast<std::uint16_t>(reply->status), without_query(*entry.patch_url)));
        }
        return quarn::decrypt_patch_manifest(patch_key, *entry.patch_hash, bytes_of(reply->body));
      }();
      if (patch) {
        log::info(kLog, "update: patch manifest loaded",
                  {{"depot_id", entry.depot_id}, {"patches", patch->patches.size()}});
        // Patch and patch key are set together and only on success, so a depot does not end up
        // with one but not the other.
        depot.patch = std::move(*patch);
        depot.patch_key = patch_key;
      } else {
        log::warn(kLog, "update: patch manifest unavailable, downloading chunks",
                  {{"depot_id", entry.depot_id}, {"error", patch.error().message()}});
      }
    }
    loaded.push_back(std::move(depot));
  }
  // Reached when the list is empty or names only other platforms. Failing here means that a
  // successful result holds at least one depot.
  if (loaded.empty()) {
    return std::unexpected(
        ContextError(fmt::format("no depots applied to this platform ({})", "Linux")));
  }
  return loaded;
}

}  // namespace orvane::updates
