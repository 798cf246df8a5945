/*
 * Sends an upload body with PUT and retries failures that may pass. Each attempt builds a new
 * request and opens a new body, since an earlier attempt may have consumed part of the last one.
 */
#include "kiv-core/registry/upload_request.hpp"

#include "kiv-core/repo/http_helpers.hpp"

namespace kiv {

namespace http = orvane::platform::http;

// Doubles with each attempt: 1000, 2000 and 4000 ms after attempts 1, 2 and 3, so at most 7
// seconds of waiting.
std::chrono::milliseconds upload_retry_wait(int attempt) {
  return std::chrono::milliseconds(500LL << attempt);
}

std::expected<http::Response, KivError> put_upload(const http::HttpClient& client,
                                                   std::string_view url,
                                                   const std::vector<UploadPlanHeader>& headers,
                                                   const UploadBody& body, const UploadWait& wait) {
  const std::string shown = url_without_query(url);
  for (int attempt = 1;; ++attempt) {
    http::Request request;
    request.method = "PUT";
    request.url = std::string(url);
    for (const auto& h : headers) request.headers.push_back({h.name, h.value, true});
    request.body_source = body.open();
    auto response = client.send(request);
    // Checked before the response, because a body that stopped early can look like a network error
    // and would be retried; it also overrides a response that did arrive.
    if (auto failed = body.failure()) return std::unexpected(std::move(*failed));
    if (!response) {
      // A URL our client refuses to send to does not get better by waiting.
      if (attempt == kUploadAttempts || response.error().kind == http::HttpError::Kind::refused)
        return std::unexpected(network_error(shown, response.error()));
      wait(upload_retry_wait(attempt));
      continue;
    }
    if (response->status >= 200 && response->status <= 299) return std::move(*response);
    if (response->status >= 500 && response->status <= 599 && attempt < kUploadAttempts) {
      wait(upload_retry_wait(attempt));
      continue;
    }
    // Reached by statuses outside 2xx and 5xx at once, and by 5xx on the last attempt.
    return std::unexpected(KivError(KivError::Http{
        shown, static_cast<std::uint16_t>(response->status), summarize_body(response->body)}));
  }
}

}  // namespace kiv
