/*
 * Recognises the Steam client by its process name and builds the argument list that runs it, with
 * the program first and the caller's arguments after it in their order.
 */
#include "steamvr/steam_client.hpp"

#include <unistd.h>

#include "platform/text/utf8.hpp"

namespace orvane::steamvr {

bool is_steam_process_name(std::string_view name) {
  for (std::string_view n : kSteamProcessNames) {
    if (platform::text::iequals_ascii(name, n)) return true;
  }
  return false;
}

std::vector<std::string> steam_command(const std::filesystem::path& root,
                                       const std::vector<std::string>& arguments) {
  const std::filesystem::path script = root / kSteamStartScript;
  std::error_code ec;
  std::vector<std::string> argv;
  // A start script that exists but may not be executed counts as absent, so the command on the
  // search path is used instead.
  if (std::filesystem::is_regular_file(script, ec) && ::access(script.c_str(), X_OK) == 0) {
    argv.push_back(script.string());
  } else {
    argv.emplace_back(kSteamOnPath);
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

}  // namespace orvane::steamvr
