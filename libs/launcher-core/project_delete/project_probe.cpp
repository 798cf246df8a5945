/*
 * Finds running processes that name a project folder on their command line, and asks the platform
 * layer whether a file is locked. For each numbered folder in /proc, running_editors reads the raw
 * command line, drops it early when the switch appears nowhere, splits it into arguments and lets
 * project_path_argument pick the folder. A relative folder is then joined to the process's working
 * folder. A process that ends or cannot be read along the way is skipped, so the list is a
 * snapshot and not an error report.
 */
#include "launcher-core/project_delete/project_probe.hpp"

#include "platform/fs/dir_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <memory>

#include "platform/fs/file_lock.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::core {

using platform::fs::DirHandle;
using platform::fs::open_folder;

namespace {

using platform::fs::UniqueFd;

constexpr std::string_view kSwitch = "-projectPath";

// This tests a prefix only, so "-projectPathX" passes too; project_path_argument looks at what
// follows the switch before it accepts the argument.
bool is_switch(std::string_view arg) {
  return arg.size() >= kSwitch.size() &&
         platform::text::iequals_ascii(arg.substr(0, kSwitch.size()), kSwitch);
}

// A quick look before the arguments are split: most command lines hold no switch at all.
bool mentions_switch(std::string_view raw) {
  // Dashes in the middle of an argument are tried as well, so a hit is only a hint:
  // "--projectPath" matches here at its second dash, yet project_path_argument passes it over
  // because the argument does not start with the switch.
  for (std::size_t at = raw.find('-'); at != std::string_view::npos; at = raw.find('-', at + 1)) {
    if (is_switch(raw.substr(at))) return true;
  }
  return false;
}

// The whole of a small /proc file, read relative to the process's folder.
std::optional<std::string> read_proc_file(int dir, const char* name) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[4096];
  while (true) {
    // Files in /proc generally report a size of zero, so the end is known only when a read gives 0
    // bytes.
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // What was read so far is dropped, as a command line cut short could yield a wrong folder.
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// NUL-terminated arguments; an empty argument stays, as it counts after the switch.
std::vector<std::string> split_arguments(std::string_view raw) {
  std::vector<std::string> out;
  while (!raw.empty()) {
    const std::size_t end = raw.find('\0');
    const std::string_view arg = raw.substr(0, end);
    out.push_back(platform::text::to_utf8_lossy(arg));
    // Without this stop the last, unterminated argument would loop forever: npos + 1 wraps to 0
    // and remove_prefix would take nothing away.
    if (end == std::string_view::npos) break;
    raw.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

std::optional<std::string> project_path_argument(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_switch(arg)) continue;
    if (arg.size() == kSwitch.size()) {
      // The next argument is taken whatever it looks like. When it is missing or empty the search
      // ends with none, even if a later switch names a folder.
      if (i + 1 < args.size() && !args[i + 1].empty()) return args[i + 1];
      return std::nullopt;
    }
    // "-projectPath=/a" gives "/a", and "-projectPath=" gives an empty text, which running_editors
    // reads as the working folder itself. With any other character after the switch the search
    // goes on.
    if (arg[kSwitch.size()] == '=') return arg.substr(kSwitch.size() + 1);
  }
  return std::nullopt;
}

bool SystemProjectProbe::lockfile_in_use(const std::filesystem::path& file) const {
  return platform::fs::is_file_locked(file);
}

std::vector<RunningEditor> SystemProjectProbe::running_editors() const {
  std::vector<RunningEditor> out;
  DirHandle proc(::opendir("/proc"));
  if (!proc) return out;
  while (const dirent* entry = ::readdir(proc.get())) {
    std::uint32_t pid = 0;
    const std::string_view name = entry->d_name;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The number must fill the whole name: "1234" is a process, while "self" or "12a" is not.
    if (ec != std::errc() || end != name.data() + name.size()) continue;
    // Later reads go through this descriptor, so they stay with one process even if its number is
    // given to another meanwhile.
    UniqueFd dir(::openat(::dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) continue;
    const auto cmdline = read_proc_file(dir.get(), "cmdline");
    if (!cmdline || !mentions_switch(*cmdline)) continue;
    const auto args = split_arguments(*cmdline);
    auto folder = project_path_argument(args);
    if (!folder) continue;
    if (!folder->starts_with('/')) {
      char cwd[PATH_MAX];
      const ssize_t n = ::readlinkat(dir.get(), "cwd", cwd, sizeof cwd);
      // readlinkat adds no NUL and cuts a long target silently, so a result that fills the buffer
      // may be incomplete. The folder then stays relative, and the process is still listed.
      if (n > 0 && static_cast<std::size_t>(n) < sizeof cwd) {
        const std::string base = platform::text::to_utf8_lossy(std::string_view(cwd, n));
        *folder = folder->empty() ? base : (std::filesystem::path(base) / *folder).string();
      }
    }
    std::string comm = read_proc_file(dir.get(), "comm").value_or("");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    out.push_back({platform::text::to_utf8_lossy(comm), std::move(*folder), pid});
  }
  return out;
}

}  // namespace orvane::core
