#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/catalogue.hpp"

namespace orvane::sandbox {

struct SandboxOptions {
  std::filesystem::path root;
  int store_port = 0;
  int cdn_port = 0;
  int control_port = 0;
  // Every chunk and delta request waits this long, so that an install can be watched.
  std::chrono::milliseconds latency{0};
  // The third game, when wanted.
  std::optional<PlayGame> play = std::nullopt;
};

// The fake store API and the fake CDN on loopback, serving the catalogue, with control routes on
// a port of their own:
//
//   GET  /__sandbox                          the URLs and every game with its current version
//   POST /__sandbox/publish?game=ID&version=V  the store answers V for the game from now on
//   POST /__sandbox/cdn/hold?after=N         chunk and delta requests after the next N wait...
//   POST /__sandbox/cdn/release              ...until released
//   GET  /__sandbox/cdn                      {"objects": requests so far, "unanswered": of them,
//                                            "chunks", "deltas": distinct paths asked for}
//   POST /__sandbox/cdn/clear                forgets the requests so far
class SandboxStore {
 public:
  // Builds the catalogue under options.root and starts serving; throws std::runtime_error when
  // it cannot.
  explicit SandboxStore(const SandboxOptions& options);
  SandboxStore(const SandboxStore&) = delete;
  SandboxStore& operator=(const SandboxStore&) = delete;
  ~SandboxStore();

  std::string store_url() const;
  std::string cdn_url() const;
  std::string control_url() const;
  const Catalogue& catalogue() const;

  // Makes the store answer `version` of the game; false when the catalogue has no such version.
  bool publish(std::string_view game_id, std::string_view version);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::sandbox
