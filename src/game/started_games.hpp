#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "game/process_scan.hpp"

namespace orvane::game {

// The processes this launcher started for its games, from the start until their exit watcher
// has seen them end. A game run by an interpreter (a script, a Python game) has no program of its
// own under its folder, so only this record knows that it runs.
class StartedGames {
 public:
  void add(pid_t pid, std::string app_id);
  void remove(pid_t pid);
  bool contains(pid_t pid) const;
  // The game's started processes that the watcher has not yet seen end, lowest id first.
  std::vector<RunningProcess> processes_of(std::string_view app_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<pid_t, std::string> app_by_pid_;
};

// What runs of a game: the processes whose program lies under its folder, and the ones the
// launcher started for it; by process id, each once. Reads /proc (blocking).
std::vector<RunningProcess> game_processes(const StartedGames& started, std::string_view app_id,
                                           const std::filesystem::path& install_dir);

}  // namespace orvane::game
