#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::game {
class StartedGames;
}

namespace orvane::apps {

// Refuses work on an install folder while the game runs: a process runs from the folder, or one
// that the launcher started for the game still lives. "{label} is still running ({name}, PID
// {pid}). Close it, ..." naming the process with the lowest id. Blocking (/proc).
std::expected<void, std::string> refuse_if_running(const game::StartedGames& started,
                                                   std::string_view app_id,
                                                   const std::filesystem::path& install_dir,
                                                   std::string_view label);

}  // namespace orvane::apps
