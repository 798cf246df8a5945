#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kiv-core/download/download.hpp"
#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/registry/registry_client.hpp"
#include "kiv-core/registry/registry_operations.hpp"
#include "kiv-core/registry/upload_request.hpp"

namespace kiv {

// Part uploads of a multipart plan in flight at once.
inline constexpr std::size_t kParallelPartUploads = 4;

struct PublishRequest {
  const RegistryClient* client = nullptr;
  std::string name;
  std::string version;
  std::filesystem::path archive;
  std::string manifest;  // the package.json text stored in the archive
  std::optional<std::string> signature;
  ProgressFn progress;  // (bytes uploaded, total bytes)
  // Waits between upload attempts; empty: the calling thread sleeps.
  UploadWait wait;
};

struct PublishResult {
  std::string id;
  std::string name;
  std::string version;
  PublishState state;
  std::vector<RemoteReason> reasons;
  std::optional<double> progress;  // bytesHashed / totalBytes, none when totalBytes is 0
};

// Announces the archive with BeginPublish, uploads it as the plan says (in one PUT streamed
// from the file, or in parts at most 4 at a time), then sends CompletePublish; after any failure
// past BeginPublish it sends AbortPublish and returns that failure. Blocks the calling thread.
std::expected<PublishResult, KivError> publish_package(const PublishRequest& request);

// The parts of a multipart plan, uploaded concurrently; every part runs to its end, and the
// first failure to end is the one returned. The parts come back sorted by number.
std::expected<std::vector<KivUploadedPart>, KivError> upload_publish_parts(
    const PublishRequest& request, const UploadPlan& plan, std::uint64_t size);

}  // namespace kiv
