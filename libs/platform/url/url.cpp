#include "platform/url/url.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url.hpp>

#include "platform/text/utf8.hpp"

namespace orvane::platform::url {

namespace {

namespace urls = boost::urls;

// A port as written: one to five digits, at most 65535. An empty port ("h:") counts as none,
// as RFC 3986 and browsers read it.
std::expected<std::optional<std::uint16_t>, std::string> read_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(std::string("the port is not a number"));
  }
  unsigned long n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned long>(c - '0');
  if (digits.size() > 5 || n > 65535)
    return std::unexpected(std::string("the port is out of range"));
  return static_cast<std::uint16_t>(n);
}

// Boost reads the number modulo 2^16, so the written digits are read here.
std::expected<std::optional<std::uint16_t>, std::string> port_of(const urls::url_view& u) {
  if (!u.has_port()) return std::nullopt;
  return read_port(std::string_view(u.port().data(), u.port().size()));
}

// The authority as written: from after "//" to the first "/", "?" or "#".
std::optional<std::string_view> written_authority(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || text.substr(colon + 1, 2) != "//") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool is_reg_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
}

std::expected<Url, std::string> split(std::string_view text, const urls::url_view& u) {
  Url out;
  out.scheme = text::ascii_lower(std::string_view(u.scheme().data(), u.scheme().size()));
  std::string_view path(u.encoded_path().data(), u.encoded_path().size());
  if (u.has_authority()) {
    out.host = std::string(u.encoded_host());  // an IPv6 literal keeps its brackets
    auto port = port_of(u);
    if (!port) return std::unexpected(std::move(port.error()));
    out.port = *port;
    // Boost 1.81 reads "127.0.0.1.example.com" as the address 127.0.0.1 followed by a path
    // ".example.com": a host that begins like an IPv4 address is split short. Read such an
    // authority again as the name it is, since that is what a transfer connects to.
    const std::string_view written = written_authority(text).value_or("");
    if (!path.empty() && path.front() != '/') {
      std::string_view auth = written;
      if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
      // An IPv6 literal is never split short: what follows its bracket can only be a port.
      const bool literal = auth.starts_with('[');
      const std::size_t host_end = literal ? std::min(auth.find(']'), auth.size() - 1) + 1
                                           : std::min(auth.find(':'), auth.size());
      const std::string_view host = auth.substr(0, host_end);
      std::string_view rest = auth.substr(host_end);
      if (!literal) {
        for (char c : host) {
          if (!is_reg_name_char(c)) return std::unexpected(std::string("invalid host"));
        }
        out.host = std::string(host);
      }
      if (!rest.empty() && rest.front() != ':') return std::unexpected(std::string("invalid host"));
      if (!rest.empty()) rest.remove_prefix(1);
      // The written port is read as digits, never as a URL made from it.
      auto written_port = read_port(rest);
      if (!written_port) return std::unexpected(std::move(written_port.error()));
      out.port = *written_port;
      path.remove_prefix(std::min(
          path.size(), path.find('/') == std::string_view::npos ? path.size() : path.find('/')));
    }
  }
  out.path = std::string(path);
  if (u.has_query()) out.query = std::string(u.encoded_query());
  if (u.has_fragment()) out.fragment = std::string(u.encoded_fragment());
  return out;
}

// Boost 1.81 keeps ".." segments that climb above the root ("/../x"); RFC 3986 drops them.
std::string drop_leading_parent_segments(std::string s) {
  const auto auth = written_authority(s);
  std::size_t path_at = 0;
  if (auth) {
    path_at = static_cast<std::size_t>(auth->data() + auth->size() - s.data());
  } else {
    path_at = s.find(':') + 1;
  }
  while (s.compare(path_at, 4, "/../") == 0) s.erase(path_at, 3);
  if (s.compare(path_at, 3, "/..") == 0 &&
      (path_at + 3 == s.size() || s[path_at + 3] == '?' || s[path_at + 3] == '#')) {
    s.erase(path_at + 1, 2);
  }
  return s;
}

}  // namespace

std::expected<Url, std::string> parse_or_error(std::string_view text) {
  auto r = urls::parse_uri(urls::string_view(text.data(), text.size()));
  if (!r) return std::unexpected(r.error().message());
  return split(text, *r);
}

std::optional<Url> parse(std::string_view text) {
  auto u = parse_or_error(text);
  if (!u) return std::nullopt;
  return std::move(*u);
}

std::optional<std::uint16_t> effective_port(const Url& url) {
  if (url.port) return url.port;
  if (url.scheme == "http" || url.scheme == "ws") return 80;
  if (url.scheme == "https" || url.scheme == "wss") return 443;
  return std::nullopt;
}

bool is_loopback(const Url& url) {
  if (!url.host) return false;
  const std::string host = text::ascii_lower(*url.host);
  if (host == "localhost") return true;
  // Only four dotted numbers are an address (Boost also accepts a longer name's prefix).
  if (host.find_first_not_of("0123456789.") != std::string::npos && !host.starts_with('[')) {
    return false;
  }
  if (host.starts_with('[')) {
    auto a = urls::parse_ipv6_address(std::string_view(host).substr(1, host.size() - 2));
    return a && a->is_loopback();
  }
  auto a = urls::parse_ipv4_address(host);
  return a && a->is_loopback();
}

bool is_same_origin(const Url& a, const Url& b) {
  auto lower = [](const std::optional<std::string>& h) {
    return h ? std::optional<std::string>(text::ascii_lower(*h)) : std::nullopt;
  };
  return a.scheme == b.scheme && lower(a.host) == lower(b.host) &&
         effective_port(a) == effective_port(b);
}

std::expected<std::string, std::string> resolve(std::string_view base, std::string_view reference) {
  auto parsed_base = parse_or_error(base);
  if (!parsed_base) return std::unexpected(std::move(parsed_base.error()));
  // Resolve against a stand-in authority, so that Boost's short split of some hosts cannot
  // change where a relative reference leads, then put the written authority back.
  constexpr std::string_view kStandIn = "stand-in.invalid";
  std::string b(base);
  const auto written = written_authority(base);
  if (written) {
    const auto at = static_cast<std::size_t>(written->data() - base.data());
    b.replace(at, written->size(), kStandIn);
  }
  auto bu = urls::parse_uri(urls::string_view(b.data(), b.size()));
  if (!bu) return std::unexpected(bu.error().message());
  auto ref = urls::parse_uri_reference(urls::string_view(reference.data(), reference.size()));
  if (!ref) return std::unexpected(ref.error().message());
  urls::url out;
  if (auto ok = urls::resolve(*bu, *ref, out); !ok) return std::unexpected(ok.error().message());
  std::string result(out.buffer());
  if (written && !ref->has_authority()) {
    const auto a = written_authority(result);
    if (a && *a == kStandIn) {
      const auto at = static_cast<std::size_t>(a->data() - result.data());
      result.replace(at, a->size(), *written);
    }
  }
  result = drop_leading_parent_segments(std::move(result));
  if (auto check = parse_or_error(result); !check) return std::unexpected(std::move(check.error()));
  return result;
}

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      const int hi = hex(s[i + 1]);
      const int lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

}  // namespace

std::string file_url(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : absolute_path) {
    const auto u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '.' || u == '_' || u == '~' || u == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  return decode(text, false);
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    // Decoded bytes that are not UTF-8 are replaced, as form decoding does.
    out.emplace_back(text::to_utf8_lossy(decode(key, true)),
                     text::to_utf8_lossy(decode(value, true)));
  }
  return out;
}

}  // namespace orvane::platform::url
