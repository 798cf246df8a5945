/*
 * Reads the scheme and host of an absolute URL with the leniency of a browser, and gives a short
 * reason when the scheme, host or port is not acceptable. read_whatwg_url() cleans the text and
 * splits off the scheme, which decides how the rest is read. The authority then goes through
 * check_authority(), which drops user information and checks the port, to check_host(), which
 * writes IPv6 and IPv4 addresses in one normal form; a file URL goes to check_host() directly. The
 * port is checked but not returned, and the path, query and fragment are not examined.
 */
#include "platform/url/whatwg_url.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/text/utf8.hpp"
#include "platform/url/url.hpp"
#include "platform/text/ascii.hpp"

namespace orvane::platform::url {

namespace {

constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomain = "invalid domain character";

// The host as a browser writes it, or the reason it is not one.
using Result = std::expected<std::string, std::string>;

Result fail(std::string_view reason) {
  return std::unexpected(std::string(reason));
}

using orvane::platform::text::is_ascii_alpha;
using orvane::platform::text::is_ascii_digit;
using orvane::platform::text::is_ascii_hex;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes the address without its brackets. Pieces are stored from the left as they are read, and
// when "::" occurred the ones after it are moved to the right end once the whole text is known.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // Marks the index after the "::", which itself takes up one zero piece. A second "::" is
    // refused because the split between the two gaps would be ambiguous.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Stops after four digits, so a fifth one is met below where a colon or the end is required,
    // and "12345" is refused.
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are the first decimal number of an IPv4 tail, so go
      // back and read them again.
      p -= length;
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> part;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned d = static_cast<unsigned>(at(p) - '0');
          if (!part) {
            // A part that is already 0 may not take another digit, which refuses leading zeros
            // such as "01".
            part = d;
          } else if (*part == 0) {
            return std::nullopt;
          } else {
            part = *part * 10 + d;
          }
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8. The
        // index moves on after the second and fourth part.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it, so "1:" is refused. In "1::" the second
      // colon is still ahead and the next round reads it as the gap.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2:3" holds 2 and 3 at indexes
    // 2 and 3 with compress at 2, so 3 goes to index 7, 2 goes to index 6, and zeros are left
    // between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is written "::".
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs, and starting from a length of 1 leaves
    // a lone zero written out: 1:0:0:2:0:0:3:4 becomes "[1::2:0:0:3:4]".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After an earlier piece one colon is already written, so a second completes the "::"; at
      // the start both are needed. Without a run best stays 8 and this branch is not taken.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    unsigned v = a[i];
    // The body runs at least once, so a zero piece outside the run is written "0".
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Compares exactly, so the scheme must already be in lower case.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// A '%' is allowed here, which lets hosts of non-special schemes keep their escapes.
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
  // This check runs on a decoded name, so a '%' still present came from a broken or doubly escaped
  // sequence: "%2541" decodes to "%41" and is refused.
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// One part of a dotted IPv4 address, in decimal, octal ("0" first) or hexadecimal ("0x").
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // An empty part, as in "1..2", is not a number.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // Nothing may be left after the prefix: "0x" alone reads as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // "010" is 8, and "08" fails below because 8 is not an octal digit. A lone "0" stays decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 16 && is_ascii_hex(c))
      digit = (c | 0x20) - 'a' + 10;
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Anything this large is out of range anyway; stop before it overflows.
    if (value > (std::uint64_t{1} << 40)) return value;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// Returns at least one part even for an empty host, so callers may use back(). The parts are views
// into the host.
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
  // One dot at the end is allowed, and parse_ipv4() drops it in the same way; the two must agree
  // on which label is last.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_ascii_digit(c);
  if (digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_ascii_hex(c)) return false;
    }
    return true;
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Special schemes get a decoded, lower-case name or a normalized address; other schemes keep the
// host as written, letter case included.
Result check_host(std::string_view host, bool special) {
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return fail(kBadIpv6);
    // The two brackets are separate characters here, since a lone "[" has failed the check above,
    // so the subtraction cannot wrap.
    auto address = parse_ipv6(host.substr(1, host.size() - 2));
    if (!address) return fail(kBadIpv6);
    return serialize_ipv6(*address);
  }
  if (!special) {
    for (unsigned char c : host) {
      if (forbidden_host_char(c)) return fail(kBadDomain);
    }
    return std::string(host);
  }
  const std::string domain = text::ascii_lower(percent_decode(host));
  if (domain.empty()) return fail(kEmptyHost);
  for (unsigned char c : domain) {
    if (forbidden_domain_char(c)) return fail(kBadDomain);
  }
  if (ends_in_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return fail(kBadIpv4);
    return std::move(*address);
  }
  return domain;
}

// The authority of a URL: user information (ignored), host and port.
Result check_authority(std::string_view authority, bool special) {
  bool at_sign = false;
  // The last '@' ends the user information, so in "a@b@host" the host is "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    at_sign = true;
    authority.remove_prefix(at + 1);
  }
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address and do not start the port.
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) {
    if (special || at_sign || colon != std::string_view::npos) return fail(kEmptyHost);
    return std::string();
  }
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return fail(kBadPort);
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps the value from overflowing however long the port is.
      // Leading zeros pass, and so does an empty port, as in "host:".
      if (value > 65535) return fail(kBadPort);
    }
  }
  return check_host(host, special);
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

}  // namespace

std::expected<WhatwgUrl, std::string> read_whatwg_url(std::string_view text) {
  // Browsers drop surrounding blanks and controls, and tabs and line breaks anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // The later views point into this string, so it must not change once it has been split.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }

  const auto colon = input.find(':');
  if (input.empty() || !is_ascii_alpha(input[0]) || colon == std::string::npos) {
    return std::unexpected(std::string(kNoBase));
  }
  // A colon may come later than the scheme: in "a/b:c" the slash stops the scan, and the text
  // counts as relative.
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = input[i];
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::unexpected(std::string(kNoBase));
    }
  }
  const std::string scheme = text::ascii_lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(scheme);
  // Special schemes treat a backslash as a slash, both before the authority and, through the set
  // below, at its end.
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  const std::string_view ends = special ? std::string_view("/\\?#") : std::string_view("/?#");

  WhatwgUrl out{scheme, std::nullopt};
  std::optional<Result> checked;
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
  if (checked) {
    if (!*checked) return std::unexpected(std::move(checked->error()));
    out.host = std::move(**checked);
  }
  return out;
}

}  // namespace orvane::platform::url
