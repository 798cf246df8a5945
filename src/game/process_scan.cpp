/*
 * Finds the processes whose program lies below a folder by walking /proc. Each numeric entry is
 * taken as a process id, its exe link gives the program's path, and that is compared with the
 * folder's normal form. The name is read only for a match. A process that cannot be read is left
 * out, and nothing is kept between calls.
 */
#include "game/process_scan.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>

#include "platform/text/utf8.hpp"

namespace orvane::game {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

std::optional<std::uint32_t> pid_of(std::string_view name) {
  std::uint32_t pid = 0;
  const auto* end = name.data() + name.size();
  auto [ptr, ec] = std::from_chars(name.data(), end, pid);
  // The whole name must be a number: "self" fails to parse, and "12ab" parses as 12 but stops
  // before the end.
  if (ec != std::errc() || ptr != end || name.empty()) return std::nullopt;
  return pid;
}

std::optional<std::string> executable_of(std::uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::array<char, 4096> buf{};
  const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  // readlink neither terminates the text nor reports truncation, so a completely filled buffer may
  // hold a cut path and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string name_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return platform::text::to_utf8_lossy(name);
}

bool under(std::string_view prefix, const std::string& exe) {
  // The link text is tried first because canonical needs an existing file. For a deleted program
  // Linux appends " (deleted)" to the path, which still begins with the prefix.
  if (path_normal_form(platform::text::to_utf8_lossy(exe)).starts_with(prefix)) return true;
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(exe, ec);
  if (ec) return false;
  return path_normal_form(platform::text::to_utf8_lossy(resolved.native())).starts_with(prefix);
}

}  // namespace

std::string path_normal_form(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  // This must follow the backslash replacement: "\\?\C:\Games\" becomes "//?/C:/Games/", then
  // "C:/Games/", and finally "C:/Games".
  if (s.starts_with("//?/")) s.erase(0, 4);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::vector<RunningProcess> find_processes_in_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::canonical(dir, ec);
  if (ec) folder = dir;
  // The closing "/" keeps a folder "/games/a" from matching a program in "/games/ab".
  const std::string prefix = path_normal_form(platform::text::to_utf8_lossy(folder.native())) + "/";

  std::vector<RunningProcess> found;
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return found;
  while (const dirent* entry = readdir(proc.get())) {
    const auto pid = pid_of(entry->d_name);
    if (!pid) continue;
    // Other users' processes and kernel threads give no executable and are skipped.
    const auto exe = executable_of(*pid);
    if (!exe || !under(prefix, *exe)) continue;
    found.push_back({name_of(*pid), *pid});
  }
  std::sort(found.begin(), found.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
  return found;
}

std::string debug_text(const RunningProcess& p) {
  std::string quoted;
  for (char c : p.name) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return "RunningProcess { name: \"" + quoted + "\", pid: " + std::to_string(p.pid) + " }";
}

}  // namespace orvane::game
