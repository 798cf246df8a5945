/*
 * Reads the kernel's mount list and answers questions about one folder from it by comparing text,
 * so folders have to come in resolved. Each question reads the list again.
 */
#include "platform/fs/mount_table.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace orvane::platform::fs {

namespace {

// mountinfo writes space, tab, newline and backslash in a path as a backslash and three octal
// digits.
std::string decode_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it
    // is kept as it stands.
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      // Three here and one from the loop pass the four characters.
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string plain(const std::filesystem::path& folder) {
  std::string s = folder.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::vector<std::string> mount_points() {
  std::vector<std::string> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // "id parent major:minor root mount-point options ..."
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) out.push_back(decode_octal(point));
  }
  return out;
}

bool is_mount_point(const std::filesystem::path& folder) {
  const std::string self = plain(folder);
  for (const auto& point : mount_points()) {
    if (point == self) return true;
  }
  // Catches a mount the list did not show. For "/" the parent is "/" itself, so only the list can
  // say yes; if either stat fails the answer is no.
  struct stat own {
  }, above{};
  const std::filesystem::path parent = std::filesystem::path(self).parent_path();
  return ::lstat(self.c_str(), &own) == 0 && ::stat(parent.c_str(), &above) == 0 &&
         own.st_dev != above.st_dev;
}

std::optional<std::string> mount_point_inside(const std::filesystem::path& folder) {
  const std::string self = plain(folder);
  // The closing slash keeps "/mnt/ab" from counting as inside "/mnt/a".
  const std::string prefix = self == "/" ? self : self + "/";
  for (const auto& point : mount_points()) {
    if (point.size() > prefix.size() && point.starts_with(prefix)) return point;
  }
  return std::nullopt;
}

}  // namespace orvane::platform::fs
