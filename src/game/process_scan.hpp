#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::game {

// A process whose executable lies under a folder.
struct RunningProcess {
  std::string name;  // the kernel's short command name (bytes outside UTF-8 replaced)
  std::uint32_t pid = 0;

  bool operator==(const RunningProcess&) const = default;
};

// The processes whose executable file lies below `dir` (the folder itself does not count),
// by process id ascending. The folder is canonicalised first (as given when that fails); paths
// are compared as text in their normal form. Never fails: processes that cannot be read are
// skipped. Reads /proc synchronously.
std::vector<RunningProcess> find_processes_in_dir(const std::filesystem::path& dir);

// The path as text with backslashes as "/", a leading "//?/" dropped and trailing "/" removed,
// so that paths written the Windows way still compare equal.
std::string path_normal_form(std::string_view path);

// "RunningProcess { name: \"x\", pid: 1 }", for logs.
std::string debug_text(const RunningProcess& p);

}  // namespace orvane::game
