#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "api/api_client.hpp"
#include "api/api_error.hpp"
#include "platform/error/context_error.hpp"
#include "platform/http/http_client.hpp"
#include "quarn-core/crypto/key_schedule.hpp"
#include "quarn-core/manifest/version_manifest.hpp"
#include "quarn-core/update/loaded_depot.hpp"

namespace orvane::updates {

// The store's version manifest of one game on one branch. `fresh` asks for no cached copy.
std::expected<quarn::VersionManifest, api::ApiError> fetch_version_manifest(
    const api::ApiClient& client, std::string_view game_id, std::string_view branch, bool fresh);

// The client that fetches encrypted depot and patch manifests through their pre-signed URLs;
// one per check or run, shared with nothing else.
std::expected<platform::http::HttpClient, std::string> build_manifest_client();

// Fetches and decrypts the depot manifest (and patch manifest, when one is announced) of every
// depot of this platform, in the version manifest's order. The first depot that fails fails the
// call; a patch manifest that cannot be had only leaves its depot to chunks.
std::expected<std::vector<quarn::LoadedDepot>, platform::ContextError> load_platform_manifests(
    const platform::http::HttpClient& client, const quarn::VersionManifest& manifest);

// The depot's key-encryption key from its entry.
std::expected<quarn::Key, platform::ContextError> decode_depot_kek(const quarn::DepotEntry& depot);

// Whether a depot of the store's list is installed on this machine (no platform, or Linux).
bool applies_here(const quarn::DepotEntry& depot);

}  // namespace orvane::updates
