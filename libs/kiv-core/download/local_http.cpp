/*
 * Provides stateless text and URL helpers: shortening URLs and bodies for messages, comparing
 * origins, resolving redirect targets and deciding where secrets may go. Parsing is left to the
 * platform's URL code, and a URL it rejects gives no origin and therefore no permission to carry
 * secrets.
 */
#include "kiv-core/download/local_http.hpp"

#include <vector>

#include "platform/http/http_client.hpp"
#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace kiv::local_http {

namespace text = orvane::platform::text;

std::string url_without_query(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

// Invalid bytes are replaced first, so the cut counts characters and never splits one: 300
// two-byte characters keep all 600 bytes.
std::string summarize_body(std::string_view body) {
  const auto valid = text::to_utf8_lossy(body);
  const auto trimmed = text::trim(valid);
  std::size_t at = 0;
  std::size_t chars = 0;
  while (at < trimmed.size() && chars < 300) {
    // Advances by at least one byte, so the loop ends even if the length comes back as 0.
    at += std::max<std::size_t>(1, text::valid_sequence_length(trimmed.substr(at)));
    ++chars;
  }
  if (at >= trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(0, at)) + "...";
}

std::optional<Origin> origin_of(std::string_view url) {
  const auto u = orvane::platform::url::parse(url);
  if (!u || !u->host) return std::nullopt;
  std::string host = *u->host;
  // The authority may carry user information and a port.
  if (const auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  std::string port;
  const auto close = host.rfind(']');
  const auto colon = host.rfind(':');
  // A colon inside brackets belongs to an IPv6 address. "[::1]:8080" gives port 8080, while
  // "[::1]" has no colon after the bracket and gets the default.
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (port.empty()) port = u->scheme == "https" ? "443" : u->scheme == "http" ? "80" : "";
  return Origin{u->scheme, text::ascii_lower(host), port};
}

namespace {

// Keeps a stack of segments: "/a/b/../c" pushes a and b, pops b, pushes c and gives "/a/c". A ".."
// with nothing left to pop is ignored.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  const bool absolute = path.starts_with('/');
  if (absolute) at = 1;
  bool trailing = false;
  // The `<=` lets a path ending in a slash yield a last empty segment, which keeps that slash.
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const auto seg = path.substr(at, slash - at);
    trailing = false;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      out.push_back(seg);
    }
    at = slash + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i != 0) result += '/';
    result += out[i];
  }
  // A final "." or ".." names a folder, so "/a/b/.." becomes "/a/".
  if (trailing && !result.ends_with('/')) result += '/';
  return result;
}

}  // namespace

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  if (const auto r = orvane::platform::url::parse(reference)) return std::string(reference);
  const auto b = orvane::platform::url::parse(base);
  if (!b || !b->host) return std::nullopt;
  for (const unsigned char c : reference) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  const std::string authority = b->scheme + "://" + *b->host;
  if (reference.starts_with("//")) return b->scheme + ":" + std::string(reference);
  // Query and fragment are split off first, so that dots and slashes in them are left alone.
  std::string ref(reference);
  std::string suffix;
  if (const auto q = ref.find_first_of("?#"); q != std::string::npos) {
    suffix = ref.substr(q);
    ref.resize(q);
  }
  if (ref.empty()) {
    std::string out = authority + b->path;
    // A fragment alone keeps the base's query; a new query replaces it.
    if (suffix.starts_with('#') && b->query) out += "?" + *b->query;
    return out + suffix;
  }
  if (ref.starts_with('/')) return authority + remove_dot_segments(ref) + suffix;
  // The reference replaces what follows the last slash: "/pkg/list.json" with "foo.zip" gives
  // "/pkg/foo.zip".
  const auto dir = b->path.substr(0, b->path.rfind('/') + 1);
  return authority + remove_dot_segments((dir.empty() ? "/" : dir) + ref) + suffix;
}

bool may_carry_secrets(std::string_view url) {
  const auto o = origin_of(url);
  if (!o) return false;
  return o->scheme == "https" ||
         (o->scheme == "http" && orvane::platform::http::is_loopback_url(url));
}

}  // namespace kiv::local_http
