/*
 * Edits the user's mimeapps.list so that an application no longer stands for a given type.
 * forget_mime_application finds the path with mime_apps_list, reads the whole file, copies it line
 * by line into a new text and lets without_entry shorten the values that match. The file is
 * replaced only when some value came out different.
 */
#include "platform/xdg/mime_apps.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error/context_error.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/bounded_read.hpp"

namespace orvane::platform::xdg {

namespace {

// A list of a few hundred associations is some kilobytes.
constexpr std::uint64_t kListCap = std::uint64_t{1} << 20;

// The value with `entry` taken out of its ";"-separated names; the same text when it is not
// among them.
std::string without_entry(std::string_view value, std::string_view entry) {
  const bool closed = value.ends_with(';');
  std::vector<std::string_view> kept;
  while (!value.empty()) {
    const auto end = value.find(';');
    const auto name = value.substr(0, end);
    if (!name.empty() && name != entry) kept.push_back(name);
    value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
  }
  std::string out;
  for (const auto& name : kept) {
    if (!out.empty()) out += ';';
    out += name;
  }
  // The closing ";" comes back only if a name is left: taking a out of "a;b;" gives "b;", while
  // "a;" gives an empty text, which tells the caller to drop the line.
  if (closed && !out.empty()) out += ';';
  return out;
}

}  // namespace

std::optional<std::filesystem::path> mime_apps_list() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "mimeapps.list";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / ".config/mimeapps.list";
}

std::expected<bool, std::string> forget_mime_application(std::string_view mime,
                                                         std::string_view entry) {
  const auto list = mime_apps_list();
  if (!list) return false;
  auto text = fs::read_bounded(*list, kListCap);
  if (!text) {
    if (text.error().kind == fs::BoundedReadError::Kind::os && text.error().os_error == ENOENT)
      return false;
    if (text.error().kind == fs::BoundedReadError::Kind::too_large)
      return std::unexpected(list->string() + ": the file is too large");
    return std::unexpected(list->string() + ": " +
                           os_error_text(text.error().kind == fs::BoundedReadError::Kind::os
                                             ? text.error().os_error
                                             : EINVAL));
  }
  std::string out;
  bool in_lists = false;
  bool changed = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    const bool has_end = end != std::string_view::npos;
    rest = has_end ? rest.substr(end + 1) : std::string_view();
    // Lines before the first group header, and those in other groups, are copied without a look at
    // their keys.
    if (line.starts_with('[')) {
      in_lists = line == "[Default Applications]" || line == "[Added Associations]";
    } else if (in_lists && line.starts_with(mime) && line.substr(mime.size()).starts_with('=')) {
      // The "=" must come straight after the type, so a longer key that begins with the same text
      // is left alone.
      const auto value = line.substr(mime.size() + 1);
      const std::string kept = without_entry(value, entry);
      if (kept != value) {
        changed = true;
        // A line left without names is dropped whole, key included.
        if (!kept.empty()) out.append(line.substr(0, mime.size() + 1)).append(kept).append("\n");
        continue;
      }
    }
    out.append(line);
    if (has_end) out += '\n';
  }
  if (!changed) return false;
  struct stat st {};
  // The new file takes over the old one's permission bits; the mask drops the file type that
  // st_mode also holds. 0644 stands in when stat fails.
  const ::mode_t mode = ::stat(list->c_str(), &st) == 0 ? st.st_mode & 07777 : 0644;
  if (auto written = fs::write_file_atomic(*list, out, mode); !written)
    return std::unexpected(written.error().path.string() + ": " + written.error().cause);
  return true;
}

}  // namespace orvane::platform::xdg
