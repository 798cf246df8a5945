#pragma once

// What the deletion tests share: Unity project folders on disk, and probes and trash
// facilities whose answers a test writes.
#include <signal.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <sstream>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launcher-core/project_delete/project_probe.hpp"
#include "launcher-core/project_delete/trash_facility.hpp"
#include "launcher-core/project_delete/tree_removal.hpp"
#include "support/background_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_hash.hpp"

namespace orvane::testing {

// The smallest folder the checks take for a Unity project.
inline std::filesystem::path make_unity_project(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "Assets" / "Scenes");
  std::filesystem::create_directories(dir / "ProjectSettings");
  write_file(dir / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  write_file(dir / "Assets" / "Scenes" / "Main.unity", "%YAML 1.1\n");
  return dir;
}

// `flock FILE sleep 60`: the sleep it starts shares its lock and its output, so it is ended
// first, and flock ends with it.
class FlockHolder {
 public:
  explicit FlockHolder(const std::filesystem::path& file)
      : flock_({"flock", file.string(), "sleep", "60"}) {}
  ~FlockHolder() {
    std::istringstream children(
        read_file(fmt::format("/proc/{0}/task/{0}/children", flock_.pid())));
    for (int child = 0; children >> child;) ::kill(child, SIGKILL);
  }

 private:
  BackgroundProcess flock_;
};

// A probe with nothing locked and nothing running, or with the editors a test names.
struct QuietProbe final : core::ProjectProbe {
  std::vector<core::RunningEditor> editors;
  bool locked = false;
  bool lockfile_in_use(const std::filesystem::path&) const override { return locked; }
  std::vector<core::RunningEditor> running_editors() const override { return editors; }
};

// A trash whose check and move a test writes; removal for good is the real one.
struct ScriptedTrash final : core::TrashFacility {
  std::optional<std::string> reason;
  std::function<core::TrashMove(const std::filesystem::path&)> move;
  std::string name() const override { return "Trash"; }
  std::optional<std::string> check(const std::filesystem::path&, std::uint64_t) const override {
    return reason;
  }
  core::TrashMove move_to_trash(const std::filesystem::path& folder) const override {
    return move(folder);
  }
  std::expected<void, std::string> delete_for_good(
      const std::filesystem::path& folder) const override {
    return core::remove_tree_for_good(folder);
  }
};

}  // namespace orvane::testing
