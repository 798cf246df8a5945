#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/run/pause_flag.hpp"
#include "quarn-core/run/progress_sink.hpp"
#include "quarn-core/types/platform.hpp"

namespace quarn {

// Every installation may hold this much patch data in memory at once (4 GiB).
inline constexpr std::uint64_t kMemoryBudget = std::uint64_t{1} << 32;

// The engine's handle on one install directory: the platform it is for, the launch profiles to
// record, where progress goes, and the pause flag that stops its work. The builders consume the
// handle and give it back changed.
class Installation {
 public:
  Installation(std::filesystem::path install_dir, Platform platform);

  const std::filesystem::path& install_dir() const { return install_dir_; }
  Platform platform() const { return platform_; }
  const std::vector<LaunchProfile>& launch_config() const { return launch_config_; }
  ProgressSink& progress() const { return *sink_; }
  const std::shared_ptr<ProgressSink>& progress_sink() const { return sink_; }
  const PauseFlag& pause_flag() const { return pause_; }
  std::uint64_t memory_budget() const { return memory_budget_; }
  // Other installs' folders that may lie inside this one (see ForeignFolders): nothing in them
  // is swept, whatever the manifests say.
  const std::vector<std::filesystem::path>& foreign_folders() const { return foreign_folders_; }
  // Whether the version a run installs comes before the one the folder holds (the branch offers
  // a downgrade): the record of the run under way then says roll-back.
  bool installs_older_version() const { return older_version_; }

  Installation with_pause_flag(PauseFlag flag) &&;
  Installation with_launch_config(std::vector<LaunchProfile> profiles) &&;
  Installation with_progress_sink(std::shared_ptr<ProgressSink> sink) &&;
  Installation with_foreign_folders(std::vector<std::filesystem::path> dirs) &&;
  Installation with_older_version(bool older) &&;

 private:
  std::filesystem::path install_dir_;
  std::vector<LaunchProfile> launch_config_;
  std::vector<std::filesystem::path> foreign_folders_;
  std::shared_ptr<ProgressSink> sink_;
  PauseFlag pause_;
  std::uint64_t memory_budget_ = kMemoryBudget;
  bool older_version_ = false;
  Platform platform_;
};

// No launch profiles, the no-op sink, a fresh pause flag of its own.
inline Installation new_installation(std::filesystem::path install_dir, Platform platform) {
  return Installation(std::move(install_dir), platform);
}

// Whether the engine may work in `dir` at all: an absolute path with at least one folder name
// and no "." or ".." in it. An empty, relative or root path (from an app id or setting that was
// empty or malformed) would make the engine sweep, rewrite or remove files of a folder that is
// not an install directory.
bool install_dir_usable(const std::filesystem::path& dir);

}  // namespace quarn
