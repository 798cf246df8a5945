#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kiv-core/error/kiv_error.hpp"
#include "kiv-core/registry/registry_operations.hpp"
#include "platform/http/http_client.hpp"

namespace kiv {

// How a wait between two upload attempts is spent; tests pass one that records it.
using UploadWait = std::function<void(std::chrono::milliseconds)>;

inline constexpr int kUploadAttempts = 4;

// The wait after attempt n (1-based): 500 × 2^n ms.
std::chrono::milliseconds upload_retry_wait(int attempt);

// A fresh body for one attempt, and the error that ended the last body's reading, if any (the
// body's own failures are not retried: the file, not the network, is at fault).
struct UploadBody {
  std::function<orvane::platform::http::BodySource()> open;
  std::function<std::optional<KivError>()> failure;
};

// One PUT of a presigned upload URL with the plan's headers and nothing else (no Authorization,
// no content type), tried up to 4 times while the network fails or the server answers 5xx.
// Errors name the URL without its query, so signed parameters never reach a message.
std::expected<orvane::platform::http::Response, KivError> put_upload(
    const orvane::platform::http::HttpClient& http, std::string_view url,
    const std::vector<UploadPlanHeader>& headers, const UploadBody& body, const UploadWait& wait);

}  // namespace kiv
