/*
 * Looks up a user directory in user-dirs.dirs and expands a leading $HOME. user_dir picks the
 * config folder from the environment, reads the file, hands its lines one at a time to
 * quoted_value with the key it has built, then resolves the value that is left. A failure on the
 * way, be it an unreadable file or a relative value, gives an empty result with no reason.
 */
#include "platform/xdg/user_dirs.hpp"

#include <cstdlib>
#include <string>

#include "platform/fs/bounded_read.hpp"

namespace orvane::platform::xdg {

namespace {

// A variable set to an empty text counts as unset, so callers don't build paths from it.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The quoted value of a line `XDG_<NAME>_DIR="..."`, with \" and \\ unescaped.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return out;
    // The character after a backslash is taken as it is, so an escaped quote does not end the
    // value.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    out.push_back(line[i]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_dir(std::string_view name) {
  const auto home = env("HOME");
  std::filesystem::path config;
  if (auto xdg = env("XDG_CONFIG_HOME")) {
    config = *xdg;
  } else if (home) {
    config = std::filesystem::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  // The user's own file: a few lines, read whole within a bound.
  auto text = fs::read_bounded(config / "user-dirs.dirs", std::uint64_t{1} << 20);
  if (!text) return std::nullopt;
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::string> value;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (auto v = quoted_value(rest.substr(0, nl), key)) value = std::move(v);  // a later line wins
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (v.starts_with("$HOME")) {
    if (!home) return std::nullopt;
    // With a home of /home/u, "$HOME/Docs" leaves "Docs" and gives /home/u/Docs. The leading
    // slashes must all go, because joining a path that starts with one would replace the home
    // folder. "$HOMEX/a" names another variable and is refused.
    v.remove_prefix(5);
    if (!v.empty() && v.front() != '/') return std::nullopt;
    while (!v.empty() && v.front() == '/') v.remove_prefix(1);
    return v.empty() ? std::filesystem::path(*home) : std::filesystem::path(*home) / v;
  }
  if (!v.starts_with('/')) return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace orvane::platform::xdg
