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

// One scripted answer of the fake CDN for one object. By default the stored object itself;
// otherwise a status, a replaced or corrupted body, or a body that misbehaves on the way.
struct CdnReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // none: the stored object
  bool corrupt = false;             // the stored object with one ciphertext byte flipped
  std::chrono::milliseconds head_delay{0};
  // After the head and this many bytes of the body, the connection is closed.
  std::optional<std::size_t> close_after;
  // After the head and this many bytes of the body, nothing comes for `stall_for`.
  std::optional<std::size_t> stall_after;
  std::chrono::milliseconds stall_for{0};
  // After the body, this many filler bytes more, announced in the Content-Length; or, when
  // endless, filler without end and without a length (chunked), until the client goes away.
  std::uint64_t padding = 0;
  bool endless = false;
  // The body sent chunked in pieces of this many bytes, with no Content-Length.
  std::optional<std::size_t> chunked;

  static CdnReply status_only(int status);
  // A status with a Retry-After header of exactly `value`.
  static CdnReply retry_after(int status, std::string value);
  static CdnReply cut_after(std::size_t bytes);
  static CdnReply stall(std::size_t after, std::chrono::milliseconds stall_for);
  static CdnReply corrupted();
  static CdnReply with_body(std::string body);
  static CdnReply padded(std::uint64_t extra_bytes);
  static CdnReply without_end();
  // The stored object (or `body`) sent chunked, without a Content-Length.
  static CdnReply without_length(std::size_t piece = 4096);
  // A redirect with this status to `location`.
  static CdnReply redirect(int status, std::string location);
};

// A request as the fake received it, with what it answered.
struct CdnRequest {
  std::string path;
  std::string query;  // without the "?"
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;
  // Requests being answered when this one arrived, itself included.
  std::size_t in_flight = 0;
  std::chrono::steady_clock::time_point at;
  // When its answer was handed to the server to send: the client cannot have it before. A gap
  // from here to the next request's arrival is at least the client's own wait between them.
  std::chrono::steady_clock::time_point answered;
  // The client's port: requests of one kept-alive connection share it.
  int remote_port = 0;

  std::optional<std::string> header(std::string_view name) const;
};

// A content delivery network on 127.0.0.1 serving a folder as the depot builder wrote it, under
// the same paths ("/depot/{id}/c/{hash}", "/depot/{id}/d/{hash}", "/manifests/..."). Objects
// can be required to carry headers (the block headers) and manifests a query parameter (a
// pre-signature); each object can be scripted to fail. Every request is recorded with the
// number of requests in flight at its arrival.
class FakeCdn {
 public:
  explicit FakeCdn(std::filesystem::path root, int port = 0);
  FakeCdn(const FakeCdn&) = delete;
  FakeCdn& operator=(const FakeCdn&) = delete;
  ~FakeCdn();

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  const std::filesystem::path& root() const;

  // Object requests (all but "/manifests/...") without this header and value are answered 403.
  void require_header(std::string name, std::string value);
  // Manifest requests without this query parameter and value are answered 403.
  void require_query(std::string name, std::string value);
  // Every object request waits this long before its head, so that requests overlap.
  void set_latency(std::chrono::milliseconds latency);

  // The next requests for `path` get these replies, once each, in order.
  void script(const std::string& path, std::vector<CdnReply> replies);
  // Every request for `path` gets this reply until it is mended.
  void always(const std::string& path, CdnReply reply);
  void mend(const std::string& path);
  void mend_all();

  // Object requests after the next `n` wait (recorded) until release().
  void hold_after(std::size_t n);
  void release();

  // While the gate is shut, every object request waits at it (recorded) until passed: pass()
  // lets the `n` that have waited longest through, answered with `status` instead of their own
  // reply when one is given; open_gate() lets every request through.
  void shut_gate();
  void open_gate();
  void pass(std::size_t n, std::optional<int> status = std::nullopt);
  // Whether, within `limit`, exactly `n` requests wait at the gate and no other is being answered.
  bool wait_gated(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  std::vector<CdnRequest> requests() const;
  // Recorded requests whose path begins with `prefix`.
  std::vector<CdnRequest> requests_under(std::string_view prefix) const;
  std::size_t max_in_flight() const;
  void clear();
  // Whether `count` requests under `prefix` have been recorded, within `limit`.
  bool wait_for(std::string_view prefix, std::size_t count,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::testing
