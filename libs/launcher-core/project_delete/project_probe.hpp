#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::core {

// A running process that names a project folder on its command line.
struct RunningEditor {
  std::string name;  // as the process table reports it
  std::string project_path;
  std::uint32_t pid = 0;
  bool operator==(const RunningEditor&) const = default;
};

// What the deletion checks ask of the running system.
class ProjectProbe {
 public:
  virtual ~ProjectProbe() = default;
  // Whether another process holds a lock on the file (Unity's Temp/UnityLockfile).
  virtual bool lockfile_in_use(const std::filesystem::path& file) const = 0;
  // Every process whose command line names a folder with -projectPath, in process-table order.
  virtual std::vector<RunningEditor> running_editors() const = 0;
};

// The probe over this machine's locks and /proc; it keeps no state.
class SystemProjectProbe final : public ProjectProbe {
 public:
  bool lockfile_in_use(const std::filesystem::path& file) const override;
  std::vector<RunningEditor> running_editors() const override;
};

// The folder a command line names with "-projectPath <folder>" or "-projectPath=<folder>"
// (the switch in any letter case); the first switch decides.
std::optional<std::string> project_path_argument(std::span<const std::string> args);

}  // namespace orvane::core
