/*
 * Turns arguments into the text of a desktop entry's Exec value and back, and works out the folder
 * where a user's entries go. The text has two layers: exec_argument puts on the quoting first and
 * the string escapes over it, so exec_arguments has to take them off in the reverse order. Both
 * work on strings alone, while applications_dir reads the environment on each call.
 */
#include "platform/xdg/desktop_entry.hpp"

#include <cstdlib>

namespace orvane::platform::xdg {

std::string exec_argument(std::string_view argument) {
  // An empty argument is written as a pair of quotes, since without them exec_arguments would see
  // no word there at all.
  bool needs_quotes = argument.empty();
  for (char c : argument) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '"' || c == '\'' || c == '\\' || c == '>' ||
        c == '<' || c == '~' || c == '|' || c == '&' || c == ';' || c == '$' || c == '*' ||
        c == '?' || c == '#' || c == '(' || c == ')' || c == '`') {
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
  // The backslashes put in by the quoting are doubled here too: a$b becomes "a\$b" above and
  // "a\\$b" in the file. A single backslash ends up as four inside its quotes.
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

std::optional<std::vector<std::string>> exec_arguments(std::string_view value) {
  // The string syntax, and "%%", which is the only field code such a value holds.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' || c == '%') {
      if (i + 1 == value.size()) return std::nullopt;
      const char next = value[++i];
      if (c == '%') {
        if (next != '%') return std::nullopt;
        text += '%';
      } else if (next == 'n') {
        text += '\n';
      } else if (next == 't') {
        text += '\t';
      } else if (next == 'r') {
        text += '\r';
      } else if (next == 's') {
        text += ' ';
      } else if (next == '\\') {
        text += '\\';
      } else {
        return std::nullopt;
      }
    } else {
      text += c;
    }
  }
  // The quoting: words apart at spaces; a quoted word has ", `, $ and \ escaped in it.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (++i == text.size()) return std::nullopt;
          if (std::string_view("\"`$\\").find(text[i]) == std::string_view::npos)
            return std::nullopt;
        }
        // A character that followed a backslash lands here too, so an escaped quote joins the word
        // and does not end it.
        word += text[i];
      }
      ++i;
      // A closing quote has to end the word: "a"b is refused, not joined into ab.
      if (i < text.size() && text[i] != ' ') return std::nullopt;
    } else {
      for (; i < text.size() && text[i] != ' '; ++i) {
        if (text[i] == '"' || text[i] == '\\') return std::nullopt;
        word += text[i];
      }
    }
    out.push_back(std::move(word));
  }
  return out;
}

std::optional<std::string> applications_dir() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Looking at the first character also turns down an empty value.
  if (data != nullptr && data[0] == '/') return std::string(data) + "/applications";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::string(home) + "/.local/share/applications";
}

}  // namespace orvane::platform::xdg
