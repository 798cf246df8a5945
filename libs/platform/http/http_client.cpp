#include "platform/http/http_client.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "platform/http/curl_library.hpp"
#include "platform/http/tls_roots.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace orvane::platform::http {

namespace {

using Clock = std::chrono::steady_clock;

// Raised by abort_all_transfers; a transfer begun under an older value is ended.
std::atomic<std::uint64_t> g_abort_generation{0};
constexpr std::string_view kAbortedText = "the launcher is quitting";

// A reply body as it arrives. A body whose length the head gave goes into one buffer of that
// size. Any other goes into one string up to kPiece, then pieces of that size, joined once at
// the end: a string that grows by doubling holds its old and new buffers at once, which for a
// large body is two copies of it, and each piece is freed as soon as it is joined, so the join
// never holds more than one copy and a piece. A buffer past kSmall is made at least a piece
// large at once: glibc maps buffers that large and gives them back whole when they are freed,
// where the smaller steps of a doubling string may stay in its heap, resident, once freed.
struct BodyPieces {
  static constexpr std::size_t kPiece = std::size_t{32} << 20;
  static constexpr std::size_t kSmall = std::size_t{1} << 20;
  std::string first;
  std::vector<std::string> more;
  std::size_t size = 0;
  // How much the first string takes before pieces begin.
  std::size_t first_room = kPiece;

  // Room for a body of the length announced, before any of it has arrived.
  void expect(std::size_t length) {
    if (size != 0) return;
    first.reserve(length > kSmall ? std::max(length, kPiece) : length);
    first_room = std::max(kPiece, length);
  }
  void append(const char* data, std::size_t n) {
    size += n;
    while (n > 0) {
      std::string& into = more.empty() ? first : more.back();
      const std::size_t limit = more.empty() ? first_room : kPiece;
      if (into.size() >= limit) {
        more.emplace_back().reserve(kPiece);
        continue;
      }
      const std::size_t take = std::min(n, limit - into.size());
      if (into.size() + take > into.capacity() && into.size() + take > kSmall)
        into.reserve(std::max(kPiece, into.size() + take));
      into.append(data, take);
      data += take;
      n -= take;
    }
  }
  std::string join() {
    if (more.empty()) {
      size = 0;
      first_room = kPiece;
      return std::move(first);
    }
    std::string out;
    out.reserve(size);
    out.append(first);
    // Assigning an empty string would keep the buffer; swapping with one lets it go.
    std::string().swap(first);
    for (auto& piece : more) {
      out.append(piece);
      std::string().swap(piece);
    }
    release();
    return out;
  }
  // Lets go of whatever has arrived.
  void release() {
    std::string().swap(first);
    std::vector<std::string>().swap(more);
    size = 0;
    first_room = kPiece;
  }
};

struct Transfer {
  Timeouts timeouts;
  std::size_t max_body = kDefaultMaxBody;
  std::uint64_t generation = g_abort_generation.load();
  Clock::time_point start = Clock::now();
  Clock::time_point last_data = start;
  // When the head became due: the start, or the last piece of the request body sent.
  Clock::time_point head_clock = start;
  curl_off_t uploaded = 0;
  // The low-speed floor's current window: when it began and the body bytes received by then.
  Clock::time_point window_start = start;
  curl_off_t window_bytes = 0;
  bool head_done = false;
  std::string abort_reason;
  bool over_cap = false;  // the abort is the cap on the body
  // The status of the head being read, from its status line.
  long head_status = 0;
  Response response;
  BodyPieces body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) head may come before the final one.
    t.head_done = false;
    t.response.headers.clear();
    // "HTTP/1.1 304 Not Modified": the status is the three digits after the first space.
    t.head_status = 0;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      const std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), t.head_status);
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    t.head_done = true;
    t.last_data = Clock::now();
    t.window_start = t.last_data;
    // A body announced larger than the cap is refused before any of it arrives; one within it
    // is given its room at once, unless a coding makes the length that of other bytes.
    std::optional<std::uint64_t> length;
    bool coded = false;
    for (const auto& [name, value] : t.response.headers) {
      if (name == "content-length" && value.size() < 20 && !value.empty() &&
          value.find_first_not_of("0123456789") == std::string::npos) {
        length = std::stoull(value);
      } else if (name == "content-encoding" || name == "transfer-encoding") {
        coded = coded || text::ascii_lower(value) != "identity";
      }
    }
    if (length && *length > t.max_body) {
      t.abort_reason = fmt::format("the reply is larger than the {} bytes accepted", t.max_body);
      t.over_cap = true;
      return 0;
    }
    // (A 304's length is that of the copy the client holds, not of a body.)
    if (length && !coded && t.head_status != 304) t.body.expect(static_cast<std::size_t>(*length));
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = text::ascii_lower(line.substr(0, colon));
    std::string value(text::trim(line.substr(colon + 1)));
    // libcurl would decode any coding it knows; only the one we offered is taken.
    if (name == "content-encoding") {
      const std::string coding = text::ascii_lower(value);
      if (coding != "gzip" && coding != "identity") {
        t.abort_reason = fmt::format(
            "the reply came with the content encoding \"{}\", which was not offered", value);
        // A reply came, only its body cannot be taken.
        t.head_done = true;
        return 0;
      }
    }
    t.response.headers.emplace_back(std::move(name), std::move(value));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > t.max_body - t.body.size) {
    t.abort_reason = fmt::format("the reply is larger than the {} bytes accepted", t.max_body);
    t.over_cap = true;
    // Nothing of a refused reply is kept: it is let go here, not carried in the error.
    t.body.release();
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  t.last_data = Clock::now();
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (g_abort_generation.load(std::memory_order_relaxed) != t.generation) {
    t.abort_reason = std::string(kAbortedText);
    return 1;
  }
  const auto now = Clock::now();
  if (ulnow > t.uploaded) {
    // A large upload may take far longer than the wait for a head: time only what follows it.
    t.uploaded = ulnow;
    t.last_data = now;
    t.head_clock = now;
  }
  if (t.timeouts.total.count() > 0 && now - t.start > t.timeouts.total) {
    t.abort_reason = deadline_text(t.timeouts.total);
    return 1;
  }
  if (!t.head_done && now - t.head_clock > t.timeouts.head) {
    t.abort_reason = fmt::format("no reply within {} ms", t.timeouts.head.count());
    return 1;
  }
  if (t.head_done && now - t.last_data > t.timeouts.idle) {
    t.abort_reason = fmt::format("the reply stalled for more than {} ms", t.timeouts.idle.count());
    return 1;
  }
  if (t.head_done && t.timeouts.low_speed_bytes > 0 &&
      now - t.window_start >= t.timeouts.low_speed_window) {
    if (static_cast<std::uint64_t>(dlnow - t.window_bytes) < t.timeouts.low_speed_bytes) {
      t.abort_reason = low_speed_text(t.timeouts.low_speed_bytes, t.timeouts.low_speed_window);
      return 1;
    }
    t.window_start = now;
    t.window_bytes = dlnow;
  }
  return 0;
}

// The request body of an upload: a source of the caller's, or the request's own bytes.
struct UploadBody {
  const BodySource* source = nullptr;
  std::string_view bytes;
  std::size_t offset = 0;
  bool failed = false;
};

size_t on_read(char* into, size_t size, size_t count, void* user) {
  auto& u = *static_cast<UploadBody*>(user);
  const size_t n = size * count;
  if (u.source != nullptr) {
    auto got = u.source->read(into, n);
    if (!got) {
      u.failed = true;
      return CURL_READFUNC_ABORT;
    }
    return std::min(*got, n);
  }
  const size_t take = std::min(n, u.bytes.size() - u.offset);
  std::memcpy(into, u.bytes.data() + u.offset, take);
  u.offset += take;
  return take;
}

struct CurlFree {
  void operator()(CURL* c) const { curl::easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* s) const { curl::slist_free_all(s); }
};

}  // namespace

struct HttpClient::Impl {
  Options options;
};

std::expected<HttpClient, HttpError> HttpClient::create(Options options) {
  // Make sure a handle can be made at all, so that callers learn of it before they send.
  std::unique_ptr<CURL, CurlFree> probe(curl::easy_init());
  if (!probe) return std::unexpected(HttpError{HttpError::Kind::build, "could not create a curl handle", 0, {}});
  HttpClient c;
  c.impl_ = std::make_unique<Impl>(Impl{std::move(options)});
  return c;
}

HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

void abort_all_transfers() {
  g_abort_generation.fetch_add(1);
}

std::expected<Response, HttpError> HttpClient::send(const Request& request) const {
  // libcurl would guess a scheme or a host for what lacks one; only whole web addresses go out.
  const auto target = url::parse(request.url);
  if (!target || (target->scheme != "http" && target->scheme != "https")) {
    return std::unexpected(HttpError{HttpError::Kind::refused,
                                     fmt::format("{} is not an http or https URL", request.url),
                                     0,
                                     {}});
  }
  if (!target->host || target->host->empty()) {
    return std::unexpected(
        HttpError{HttpError::Kind::refused, fmt::format("{} has no host", request.url), 0, {}});
  }
  std::unique_ptr<CURL, CurlFree> curl(curl::easy_init());
  if (!curl) return std::unexpected(HttpError{HttpError::Kind::build, "could not create a curl handle", 0, {}});
  CURL* h = curl.get();
  Transfer t;
  UploadBody upload;
  t.timeouts = impl_->options.timeouts;
  t.max_body = request.max_body;
  char errbuf[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const auto& hd : request.headers) {
    const std::string line = hd.name + ": " + hd.value;
    headers.reset(curl::slist_append(headers.release(), line.c_str()));
  }
  // An empty Expect keeps curl from waiting for "100 Continue" on larger bodies.
  headers.reset(curl::slist_append(headers.release(), "Expect:"));

  curl::easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl::easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl::easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const char* roots = certificate_file_override()) curl::easy_setopt(h, CURLOPT_CAINFO, roots);
  curl::easy_setopt(h, CURLOPT_USERAGENT, impl_->options.user_agent.c_str());
  curl::easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.timeouts.connect.count()));
  curl::easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl::easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl::easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl::easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl::easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl::easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl::easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl::easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // JSON compresses well with gzip; other decoders are not offered, so not enabled either.
  curl::easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (request.method == "POST") {
    curl::easy_setopt(h, CURLOPT_POST, 1L);
    curl::easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl::easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "PUT") {
    upload.source = request.body_source ? &*request.body_source : nullptr;
    upload.bytes = request.body;
    const auto length = request.body_source ? request.body_source->length : request.body.size();
    curl::easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl::easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl::easy_setopt(h, CURLOPT_READDATA, &upload);
    curl::easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
  } else if (request.method != "GET") {
    curl::easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl::easy_perform(h);
  long status = 0;
  curl::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string message = !t.abort_reason.empty() ? t.abort_reason
                          : upload.failed     ? std::string("the request body could not be read")
                          : errbuf[0] != '\0' ? std::string(errbuf)
                                              : std::string(curl::easy_strerror(rc));
    if (t.head_done) {
      return std::unexpected(
          HttpError{HttpError::Kind::body, std::move(message), status, t.body.join(), t.over_cap});
    }
    return std::unexpected(HttpError{HttpError::Kind::transport, std::move(message), 0, {}});
  }
  t.response.status = status;
  t.response.body = t.body.join();
  return std::move(t.response);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '*' || c == '-' || c == '.' || c == '_';
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool is_loopback_url(std::string_view text) {
  auto u = url::parse(text);
  if (!u || !u->host) return false;
  std::string host = text::ascii_lower(*u->host);
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal numbers.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    const auto dot = host.find('.', i);
    const std::string_view part = std::string_view(host).substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

std::optional<std::string> origin_of(std::string_view text) {
  auto u = url::parse(text);
  if (!u || !u->host) return std::nullopt;
  return u->scheme + "://" + text::ascii_lower(*u->host);
}

std::string low_speed_text(std::uint64_t bytes, std::chrono::milliseconds window) {
  return fmt::format("the reply brought fewer than {} bytes in {} ms", bytes, window.count());
}

std::string deadline_text(std::chrono::milliseconds total) {
  return fmt::format("no whole reply within {} ms", total.count());
}

std::string status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace orvane::platform::http
