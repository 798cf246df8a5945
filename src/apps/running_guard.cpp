/*
 * Turns a list of live game processes into a yes or no for work on an install folder. An empty
 * list lets the work go on; otherwise the whole list goes to the log and only its first process
 * into the text for the user.
 */
#include "apps/running_guard.hpp"

#include <fmt/format.h>

#include "game/started_games.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::apps {

namespace log = platform::log;

std::expected<void, std::string> refuse_if_running(const game::StartedGames& started,
                                                   std::string_view app_id,
                                                   const std::filesystem::path& install_dir,
                                                   std::string_view label) {
  const auto running = game::game_processes(started, app_id, install_dir);
  if (running.empty()) return {};
  std::string list = "[";
  for (const auto& p : running) {
    // A size above 1 means that an entry already follows the opening bracket, so the first one
    // gets no separator.
    if (list.size() > 1) list += ", ";
    list += game::debug_text(p);
  }
  list += "]";
  log::warn(
      "orvane::install", "refused: the game is still running",
      {{"install_dir", platform::text::to_utf8_lossy(install_dir.native())}, {"running", list}});
  const auto& first = running.front();
  return std::unexpected(fmt::format(
      "{} is still running ({}, PID {}). Close it, or end it in your system monitor if it has "
      "stopped responding, then try again.",
      label, first.name, first.pid));
}

}  // namespace orvane::apps
