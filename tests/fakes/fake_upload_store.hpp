#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

// One scripted answer of the upload store to a PUT.
struct PutAnswer {
  int status = 200;
  // The ETag header: none sends no ETag at all (an empty text sends an empty one).
  std::optional<std::string> etag;
  std::string body;
  // Held back this long after the body arrived, counted as in flight.
  std::chrono::milliseconds delay{0};

  // 2xx with this ETag (none: without one), held back `delay`.
  static PutAnswer ok(std::optional<std::string> etag,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  static PutAnswer fail(int status, std::string body = {});
};

// A PUT as the store received it.
struct StoredPut {
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t size = 0;
  std::string sha256;  // of the body, lower-case hex
  std::string body;    // kept only while bodies are kept
  int status = 0;
  std::chrono::steady_clock::time_point arrived;  // when its head came
  std::chrono::steady_clock::time_point ended;    // when it was answered

  std::optional<std::string> header(std::string_view name) const;  // letter case ignored
};

// A store for presigned upload URLs on 127.0.0.1: takes PUTs at any path, answers each path as
// scripted (answers used once; then 200 with the ETag "\"etag-<path>\""), counts the uploads in
// flight and keeps what arrived.
class FakeUploadStore {
 public:
  explicit FakeUploadStore(bool keep_bodies = true);
  FakeUploadStore(const FakeUploadStore&) = delete;
  FakeUploadStore& operator=(const FakeUploadStore&) = delete;
  ~FakeUploadStore();

  std::string url(std::string_view path_and_query) const;
  void script(const std::string& path, std::vector<PutAnswer> answers);
  // Every answer is held back this long (a slow store).
  void delay_all(std::chrono::milliseconds delay);
  std::vector<StoredPut> puts() const;
  int max_in_flight() const;
  // The body of the last PUT to `path` answered 2xx (kept bodies only).
  std::optional<std::string> stored(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
