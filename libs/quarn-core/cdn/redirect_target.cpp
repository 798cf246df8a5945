#include "quarn-core/cdn/redirect_target.hpp"

#include <arpa/inet.h>

#include <memory>
#include <optional>

#include "platform/http/curl_library.hpp"

namespace quarn {

namespace {

namespace curl = orvane::platform::http::curl;

struct UrlFree {
  void operator()(CURLU* u) const { curl::url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* out = nullptr;
  if (curl::url_get(u, which, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string s(out);
  curl::free(out);
  return s;
}

struct Parts {
  std::string url, scheme, host, port;
};

std::optional<Parts> parts_of(CURLU* u) {
  auto url = part(u, CURLUPART_URL);
  auto scheme = part(u, CURLUPART_SCHEME);
  auto host = part(u, CURLUPART_HOST);
  auto port = part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!url || !scheme || !host || !port) return std::nullopt;
  return Parts{std::move(*url), std::move(*scheme), std::move(*host), std::move(*port)};
}

bool loopback_host(std::string host) {
  if (host == "localhost") return true;
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

UrlHandle parse(std::string_view text) {
  UrlHandle u(curl::url());
  if (!u || curl::url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK)
    return nullptr;
  return u;
}

}  // namespace

std::expected<RedirectTarget, std::string> redirect_target(std::string_view from,
                                                           std::string_view location) {
  UrlHandle u = parse(from);
  if (!u) return std::unexpected("the redirected URL does not parse");
  auto before = parts_of(u.get());
  if (!before) return std::unexpected("the redirected URL does not parse");
  // Setting a URL on a handle that holds one resolves it as a reference against that one.
  if (location.empty() ||
      curl::url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK)
    return std::unexpected("the redirect's Location does not parse");
  auto after = parts_of(u.get());
  if (!after) return std::unexpected("the redirect's Location does not parse");
  const bool https = after->scheme == "https";
  const bool loopback_http =
      after->scheme == "http" && loopback_host(before->host) && loopback_host(after->host);
  if (!https && !loopback_http)
    return std::unexpected("a redirect to " + after->scheme + " is not followed, only https");
  RedirectTarget t;
  t.same_origin =
      before->scheme == after->scheme && before->host == after->host && before->port == after->port;
  t.url = std::move(after->url);
  return t;
}

}  // namespace quarn
