#include "platform/xdg/desktop_entry.hpp"

#include <cstdlib>

namespace orvane::platform::xdg {

std::string exec_argument(std::string_view argument) {
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '\\' || c == '>' || c == '<' ||
        c == '~' || c == '|' || c == '&' || c == ';' || c == '$' || c == '*' || c == '?' || c == '#' ||
        c == '(' || c == ')' || c == '`') {
      needs_quotes = true;
    }
  }
  std::string quoted;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
  }
  if (needs_quotes) quoted += '"';
  // The string syntax of the file, which is read before the Exec rules apply.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> applications_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/applications";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.local/share/applications";
}

}  // namespace orvane::platform::xdg
