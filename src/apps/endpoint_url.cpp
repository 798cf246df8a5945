#include "apps/endpoint_url.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"

namespace orvane::apps {

namespace {

constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomain = "invalid domain character";

using Result = std::expected<void, std::string>;

Result fail(std::string_view reason) {
  return std::unexpected(std::string(reason));
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of a dotted IPv4 address, in decimal, octal ("0" first) or hexadecimal ("0x").
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (is_digit(c))
      digit = c - '0';
    else if (radix == 16 && is_hex(c))
      digit = (c | 0x20) - 'a' + 10;
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything this large is out of range anyway; stop before it overflows.
    if (value > (std::uint64_t{1} << 40)) return value;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A host whose last label is a number is read as an IPv4 address, and must be one.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  return false;
}

bool valid_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  return numbers.back() < limit;
}

bool valid_ipv6(std::string_view inside) {
  std::array<unsigned char, 16> out{};
  return ::inet_pton(AF_INET6, std::string(inside).c_str(), out.data()) == 1;
}

Result check_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || !valid_ipv6(host.substr(1, host.size() - 2))) return fail(kBadIpv6);
    return {};
  }
  if (!special) {
    for (unsigned char c : host) {
      if (forbidden_host_char(c)) return fail(kBadDomain);
    }
    return {};
  }
  const std::string domain = platform::text::ascii_lower(platform::url::percent_decode(host));
  if (domain.empty()) return fail(kEmptyHost);
  for (unsigned char c : domain) {
    if (forbidden_domain_char(c)) return fail(kBadDomain);
  }
  if (ends_in_number(domain) && !valid_ipv4(domain)) return fail(kBadIpv4);
  return {};
}

// The authority of a URL: user information (ignored), host and port.
Result check_authority(std::string_view authority, bool special) {
  bool at_sign = false;
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    at_sign = true;
    authority.remove_prefix(at + 1);
  }
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) {
    if (special || at_sign || colon != std::string_view::npos) return fail(kEmptyHost);
    return {};
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return fail(kBadPort);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return fail(kBadPort);
    }
  }
  return check_host(host, special);
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

}  // namespace

std::expected<std::string, std::string> absolute_url_scheme(std::string_view text) {
  // Browsers drop surrounding blanks and controls, and tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  const auto colon = input.find(':');
  if (input.empty() || !is_alpha(input[0]) || colon == std::string::npos) {
    return std::unexpected(std::string(kNoBase));
  }
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected(std::string(kNoBase));
    }
  }
  const std::string scheme = platform::text::ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(scheme);
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  const std::string_view ends = special ? std::string_view("/\\?#") : std::string_view("/?#");

  Result checked;
  if (scheme == "file") {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      const std::string_view host = rest.substr(0, rest.find_first_of(ends));
      if (!host.empty() && !is_drive_letter(host)) checked = check_host(host, true);
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    checked = check_authority(rest.substr(0, rest.find_first_of(ends)), true);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    checked = check_authority(rest.substr(0, rest.find_first_of(ends)), false);
  }
  if (!checked) return std::unexpected(std::move(checked.error()));
  return scheme;
}

}  // namespace orvane::apps
