#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

// One scripted answer of the fake package repository. By default the listing file of the path,
// with its ETag (and 304 for a matching If-None-Match).
struct KivReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: the file under the root
  std::string content_type = "application/json";
  // A body of this many bytes made up as it is sent (never held in memory).
  std::optional<std::size_t> generated_size;
  // After the head and this many body bytes the connection is closed.
  std::optional<std::size_t> cut_after;
  // After the head, nothing comes for this long.
  std::chrono::milliseconds stall_after_head{0};
  // A slow stream: the body in pieces of this size, each after this pause.
  std::size_t piece_size = 1 << 20;
  std::chrono::milliseconds piece_pause{0};
  // Chunked, without Content-Length.
  bool chunked = false;
  // Answers 200 with the whole body even when the request asks for a range.
  bool ignore_range = false;

  static KivReply redirect(std::string location, int status = 302);
  static KivReply status_with(int status, std::string body);
  // 403 {"error":"account_not_registered"}
  static KivReply account_not_registered();
};

// A request as the fake received it.
struct KivRequest {
  std::string host;  // the local address it arrived at
  int port = 0;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;

  std::optional<std::string> header(std::string_view name) const;  // letter case ignored
  std::string json_line() const;
};

// A package repository on loopback: serves listing documents from a folder with ETags, and
// answers each path as scripted. It listens on 127.0.0.1 and, when asked, on another loopback
// address with the same port, so that redirects can change host but not port. A raw-socket
// listener answers with exact bytes for heads that a library would refuse to write. Every
// request is logged, also as JSON lines into a file when one is given.
class FakeKivRegistry {
 public:
  explicit FakeKivRegistry(std::filesystem::path root, int port = 0,
                           std::vector<std::string> also_on = {});
  FakeKivRegistry(const FakeKivRegistry&) = delete;
  FakeKivRegistry& operator=(const FakeKivRegistry&) = delete;
  ~FakeKivRegistry();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string url(std::string_view path) const;
  const std::filesystem::path& root() const;

  void script(const std::string& path, std::vector<KivReply> replies);
  void always(const std::string& path, KivReply reply);
  // Answers 401 until a request's Authorization differs from the first one seen for the path.
  void unauthorized_until_authorization_changes(const std::string& path);
  void mend_all();

  // A listener on its own port that answers every request with exactly these bytes, then
  // closes the connection. Gives its base URL.
  std::string serve_raw(std::string bytes);

  void log_to(const std::filesystem::path& file);
  std::vector<KivRequest> requests() const;
  void clear_requests();
  // The most answers that were being sent at one moment (shaped bodies: from the request until
  // the body's end), since the start or the last clear_requests.
  int peak_in_flight() const;

  // The ETag the fake gives a body.
  static std::string etag_of(std::string_view body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
