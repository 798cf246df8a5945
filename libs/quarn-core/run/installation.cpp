/*
 * Carries an install's settings through chained builders and screens directory paths by their text
 * alone, without touching the disk.
 */
#include "quarn-core/run/installation.hpp"

namespace quarn {

Installation::Installation(std::filesystem::path install_dir, Platform platform)
    : install_dir_(std::move(install_dir)), sink_(noop_progress_sink()), platform_(platform) {}

// Moves the whole handle into the result, so a caller must go on with the returned one.
Installation Installation::with_pause_flag(PauseFlag flag) && {
  pause_ = std::move(flag);
  return std::move(*this);
}

Installation Installation::with_launch_config(std::vector<LaunchProfile> profiles) && {
  launch_config_ = std::move(profiles);
  return std::move(*this);
}

Installation Installation::with_progress_sink(std::shared_ptr<ProgressSink> sink) && {
  // A null sink becomes the no-op one, since progress() dereferences it unchecked.
  sink_ = sink ? std::move(sink) : noop_progress_sink();
  return std::move(*this);
}

Installation Installation::with_foreign_folders(std::vector<std::filesystem::path> dirs) && {
  foreign_folders_ = std::move(dirs);
  return std::move(*this);
}

Installation Installation::with_older_version(bool older) && {
  older_version_ = older;
  return std::move(*this);
}

bool install_dir_usable(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return false;
  bool named = false;
  // The root is left out: "/" has no parts and is refused. A trailing slash gives an empty part,
  // which does not count as a name.
  for (const auto& part : dir.relative_path()) {
    const auto& s = part.native();
    if (s == "." || s == "..") return false;
    if (!s.empty()) named = true;
  }
  return named;
}

}  // namespace quarn
