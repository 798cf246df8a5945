#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sandbox store's catalogue: two small games published with the depot builder, as the store
// and its content delivery network would hold them.
//
//   root/trees/{game}/{version}/...   the files of each version, as a finished install has them
//   root/cdn/...                      chunks, deltas and encrypted manifests (the CDN's folder)
namespace orvane::sandbox {

struct PublishedVersion {
  std::string version;
  std::filesystem::path tree;
  std::string manifest_json;  // the version manifest the store answers for it
};

struct SandboxGame {
  std::string id;
  std::string name;
  std::string depot_id;
  // Oldest first; the store starts out answering the first.
  std::vector<PublishedVersion> versions;
  // The arguments of its one launch profile.
  std::vector<std::string> launch_args = {};

  const PublishedVersion* find(std::string_view version) const;
};

struct Catalogue {
  std::vector<SandboxGame> games;

  const SandboxGame* find(std::string_view game_id) const;
  // The body of GET /v1/client/library.
  std::string library_json() const;
};

// Small chunks, so that a few megabytes make a chunk map worth looking at.
inline constexpr std::uint32_t kChunkSize = 64 * 1024;

// "sandbox-one": one version, 1.0.0. "sandbox-two": 1.0.0 and 2.0.0, where 2.0.0 renames a file
// (moved on update), changes two (delta patches) and adds two more (chunks).
inline constexpr std::string_view kGameOne = "sandbox-one";
inline constexpr std::string_view kGameTwo = "sandbox-two";
// "sandbox-play", only when asked for: one version whose program is a copy of a given one (the
// session channel's test peer, say), started with the given arguments.
inline constexpr std::string_view kGamePlay = "sandbox-play";

struct PlayGame {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// Writes the trees and the published objects under `root`; the manifests point at `cdn_base_url`.
std::expected<Catalogue, std::string> build_catalogue(
    const std::filesystem::path& root, const std::string& cdn_base_url,
    const std::optional<PlayGame>& play = std::nullopt);

// The body of GET /v1/client/branches/<id> while `version` is the current build.
std::string branches_json(std::string_view version);

}  // namespace orvane::sandbox
