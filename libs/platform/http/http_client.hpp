#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform::http {

struct Timeouts {
  std::chrono::milliseconds connect{10'000};
  // The reply head must arrive within this time of the request's start, or of the last piece of
  // its body sent.
  std::chrono::milliseconds head{30'000};
  // While the body arrives, no gap between two pieces may be longer than this.
  std::chrono::milliseconds idle{30'000};
  // The whole request, from its start to the last byte of the reply; zero sets no such limit.
  std::chrono::milliseconds total{0};
  // While the body arrives, every `low_speed_window` must bring at least `low_speed_bytes`: a
  // reply that trickles never pauses long enough for `idle`. Zero bytes sets no such floor.
  std::uint64_t low_speed_bytes = 0;
  std::chrono::milliseconds low_speed_window{30'000};
};

struct Header {
  std::string name;
  std::string value;
  // Kept out of every diagnostic (an Authorization value, say).
  bool sensitive = false;
};

// The largest reply body a request takes unless it says otherwise.
inline constexpr std::size_t kDefaultMaxBody = 16 * 1024 * 1024;

// A request body read piece by piece while it is sent, for uploads that should not sit in
// memory. `read` fills up to `size` bytes and gives how many (0 only once `length` bytes were
// given), or none to end the transfer, whose error then says the body could not be read.
struct BodySource {
  std::uint64_t length = 0;
  std::function<std::optional<std::size_t>(char* into, std::size_t size)> read;
};

struct Request {
  std::string method = "GET";
  // An absolute http or https URL with a host; anything else is refused before it is sent.
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // PUT only: sent instead of `body` when set.
  std::optional<BodySource> body_source;
  // The largest reply body accepted, counted after decoding: a longer one ends the transfer
  // with a `body` error, so that neither a compression bomb nor an endless reply can take the
  // launcher's memory.
  std::size_t max_body = kDefaultMaxBody;
};

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpError {
  enum class Kind {
    build,      // the client could not be set up
    refused,    // our own rules refused the request before it was sent
    transport,  // nothing usable came back: no connection, TLS failure, no head in time
    body,       // the head came, the body did not arrive whole (stalled or cut off)
  };
  Kind kind;
  std::string message;
  long status = 0;     // for `body`: the status of the head that did arrive
  std::string partial;  // for `body`: what arrived of it
  bool over_cap = false;  // for `body`: the reply was longer than the request's max_body
};

// A client over libcurl for one series of requests: TLS with the system's roots, no redirects
// followed (a redirect is answered as its own status), gzip the only encoding offered, a cap on
// every reply body, and the timing rules of `Timeouts`.
class HttpClient {
 public:
  struct Options {
    std::string user_agent;
    Timeouts timeouts;
  };

  static std::expected<HttpClient, HttpError> create(Options options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  std::expected<Response, HttpError> send(const Request& request) const;

 private:
  HttpClient() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Ends every request in flight at this moment with an error ("the launcher is quitting"):
// Quit must not wait for a slow reply. Requests sent later go ahead. Callable from any thread.
void abort_all_transfers();

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a space becomes "+",
// every other byte "%XX" in upper case.
std::string form_encode(std::string_view text);

// Whether a URL's host is a loopback address (127.0.0.0/8, ::1 or "localhost").
bool is_loopback_url(std::string_view url);
// The scheme, host and port of a URL, for comparing origins.
std::optional<std::string> origin_of(std::string_view url);

// Why a reply was ended by its timing rules: it came too slowly, or not whole in time. The HTTP
// client and the transfer loop give the same texts.
std::string low_speed_text(std::uint64_t bytes, std::chrono::milliseconds window);
std::string deadline_text(std::chrono::milliseconds total);

// "503 Service Unavailable", or "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

}  // namespace orvane::platform::http
