#include "orvane-ipc/channel/http_lines.hpp"

namespace orvane::ipc {

namespace {

// The characters of an HTTP token: a method or a header name.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::size_t token_length(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && token_char(s[n])) ++n;
  return n;
}

}  // namespace

bool looks_like_http_line(std::string_view line) {
  const std::size_t name = token_length(line);
  if (name == 0) return false;
  // A header: a name and a colon.
  if (name < line.size() && line[name] == ':') return true;
  // A request line: a method, a target without spaces and the protocol's name.
  if (name >= line.size() || line[name] != ' ') return false;
  std::string_view rest = line.substr(name + 1);
  const auto space = rest.find(' ');
  if (space == 0 || space == std::string_view::npos) return false;
  return rest.substr(space + 1).starts_with("HTTP/");
}

}  // namespace orvane::ipc
