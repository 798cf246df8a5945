/*
 * Prepares a VR start for SteamVR and follows it up, in two halves that run before and after the
 * game is started. The first half decides whether SteamVR is involved at all; the library path it
 * gives is what the second half expects as its argument. The second half picks one of two
 * follow-ups by the kind of executable. On this platform the operations underneath ignore that
 * path and end in a logged warning, so the start itself goes on regardless.
 */
#include "game/steamvr_handover.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "game/launch_resolution.hpp"
#include "game/process_scan.hpp"
#include "game/vr_profile.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/blocking_job.hpp"
#include "platform/text/utf8.hpp"
#include "steamvr/steamvr_location.hpp"
#include "steamvr/steamvr_registration.hpp"

namespace orvane::game {

namespace fs = std::filesystem;
namespace log = platform::log;
namespace text = platform::text;

namespace {

constexpr std::string_view kLog = "orvane::game";

// The Easy Anti-Cheat client's wait: 120 pauses of half a second.
constexpr int kEacWaitSteps = 120;
// 120 steps of 500 ms make 60 s, the minute named in the warning of wait_for_eac_client; change
// the numbers and that text together.
constexpr auto kEacWaitStep = std::chrono::milliseconds(500);

}  // namespace

std::optional<fs::path> prepare_steamvr_handover(platform::runtime::Runtime& runtime,
                                                 const fs::path& install_dir,
                                                 std::string_view app_id,
                                                 std::string_view profile_id) {
  bool vr = false;
  // An id that no Linux profile carries leaves vr false, so an unknown profile is treated like one
  // without VR.
  for (const auto& p : load_launch_config(install_dir, quarn::Platform::linux, app_id)) {
    if (p.platform == quarn::Platform::linux && p.id == profile_id) {
      vr = is_vr_profile(p);
      break;
    }
  }
  if (!vr) return std::nullopt;
  const auto paths = steamvr::locate_steamvr();
  if (!paths || !steamvr::is_steamvr_running(*paths)) return std::nullopt;
  fs::path api = steamvr::steamvr_api_library(paths->runtime);
  // A job that ended abnormally changes nothing: the start goes on.
  (void)platform::runtime::run_blocking_job(runtime, [api] { clear_steamvr_scene(api); });
  return api;
}

void finish_steamvr_handover(platform::runtime::Runtime& runtime, const fs::path& api_library,
                             const fs::path& install_dir, const fs::path& executable) {
  if (is_eac_launcher(executable)) {
    try {
      // The detached thread outlives this call, so it holds its own copies of both paths.
      std::thread([api_library, install_dir] {
        wait_for_eac_client(api_library, install_dir);
      }).detach();
    } catch (const std::system_error&) {
      // No thread: there is nothing to wait for on this platform anyway.
    }
    return;
  }
  (void)platform::runtime::run_blocking_job(
      runtime, [&] { identify_vr_client(api_library, install_dir, executable); });
}

void clear_steamvr_scene(const fs::path&) {
  log::warn(kLog, "steamvr: could not clear the scene",
            {{"error", std::string(steamvr::kWindowsOnly)}});
}

void identify_vr_client(const fs::path&, const fs::path& install_dir, const fs::path& executable) {
  const std::string wanted = text::to_utf8_lossy(executable.filename().native());
  // A path without a file name, such as one ending in a slash, skips the scan and ends in the "not
  // found" warning.
  if (!wanted.empty()) {
    for (const auto& p : find_processes_in_dir(install_dir)) {
      // The whole name must match, ASCII case aside: "Game.exe" fits "game.EXE" but not
      // "game.exe.bak". The first match ends the search.
      if (p.name.size() != wanted.size() || !text::iequals_ascii(p.name, wanted)) continue;
      log::warn(kLog, "steamvr launch: could not identify the client",
                {{"error", std::string(steamvr::kWindowsOnly)}, {"pid", p.pid}});
      return;
    }
  }
  log::warn(kLog, "steamvr launch: client process not found to identify");
}

void wait_for_eac_client(const fs::path&, const fs::path& install_dir) {
  const std::string name = read_eac_executable(install_dir);
  // Nothing can be looked at between the pauses on this platform: the client is never found.
  for (int i = 0; i < kEacWaitSteps; ++i) std::this_thread::sleep_for(kEacWaitStep);
  log::warn(kLog, "steamvr launch: the Easy Anti-Cheat client did not start within a minute",
            {{"game", name}});
}

}  // namespace orvane::game
