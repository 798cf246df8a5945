/*
 * Records which process was started for which game and merges that record with a scan of the
 * install folder. The methods of StartedGames share one map guarded by a mutex, and an entry lasts
 * until remove is called for its id. game_processes combines both sources into one sorted list.
 */
#include "game/started_games.hpp"

#include <algorithm>
#include <fstream>

#include "platform/text/utf8.hpp"

namespace orvane::game {

namespace {

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return platform::text::to_utf8_lossy(name);
}

}  // namespace

void StartedGames::add(pid_t pid, std::string app_id) {
  std::lock_guard lock(mutex_);
  // An id already in the map is overwritten, so a process id reused by the system belongs to the
  // latest game.
  app_by_pid_[pid] = std::move(app_id);
}

void StartedGames::remove(pid_t pid) {
  std::lock_guard lock(mutex_);
  app_by_pid_.erase(pid);
}

bool StartedGames::contains(pid_t pid) const {
  std::lock_guard lock(mutex_);
  return app_by_pid_.contains(pid);
}

std::vector<RunningProcess> StartedGames::processes_of(std::string_view app_id) const {
  std::vector<pid_t> pids;
  {
    // Only the ids are gathered under the lock; the names are read from /proc afterwards, so file
    // access does not block add or remove.
    std::lock_guard lock(mutex_);
    for (const auto& [pid, id] : app_by_pid_) {
      if (id == app_id) pids.push_back(pid);
    }
  }
  std::vector<RunningProcess> out;
  // A process that has gone by now is still listed, with an empty name.
  for (pid_t pid : pids) out.push_back({name_of(pid), static_cast<std::uint32_t>(pid)});
  return out;
}

std::vector<RunningProcess> game_processes(const StartedGames& started, std::string_view app_id,
                                           const std::filesystem::path& install_dir) {
  std::vector<RunningProcess> found = started.processes_of(app_id);
  // A game without a folder of its own (an empty id) has nothing running from one.
  if (!install_dir.empty()) {
    for (auto& p : find_processes_in_dir(install_dir)) {
      // With 40 recorded and 12 and 40 found by the scan, only 12 is added, and the sort gives 12,
      // 40.
      const bool known = std::any_of(found.begin(), found.end(),
                                     [&](const RunningProcess& f) { return f.pid == p.pid; });
      if (!known) found.push_back(std::move(p));
    }
  }
  std::sort(found.begin(), found.end(),
            [](const RunningProcess& a, const RunningProcess& b) { return a.pid < b.pid; });
  return found;
}

}  // namespace orvane::game
