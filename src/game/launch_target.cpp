/*
 * Turns a game id and a launch request into a checked target or a reason to refuse, and supplies
 * the text shown for each reason. The recorded install state comes first: an unfinished update,
 * repair or roll-back ends the check before profiles are considered. Otherwise the recorded
 * profiles and the user's settings go through resolve_launch, and the chosen executable is placed
 * against the install folder and looked up on disk. A target begins as NoProfile, so a return that
 * sets no block is a refusal.
 */
#include "game/launch_target.hpp"

#include <system_error>

#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "game/launch_resolution.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/state/install_state.hpp"
#include "updates/version_order.hpp"

namespace orvane::game {

std::string_view launch_block_text(LaunchBlock block) {
  switch (block) {
    case LaunchBlock::Ready:
      return {};
    case LaunchBlock::ProfileExecutableMissing:
      return "Game files are incomplete - choose Repair files under Game options > Manage "
             "install.";
    case LaunchBlock::UpdateUnfinished:
      return "The game's last update didn't finish, so its files are partly of the new version. "
             "Open its page in the launcher and choose Resume update.";
    case LaunchBlock::RepairUnfinished:
      return "The game's last repair didn't finish. Open its page in the launcher and choose "
             "Resume repair.";
    case LaunchBlock::RollBackUnfinished:
      return "The game's last roll-back didn't finish, so its files are partly of the older "
             "version. Open its page in the launcher and choose Resume roll-back.";
    case LaunchBlock::CustomExecutableMissing:
      return "The custom executable set in Launch options wasn't found on disk - check its path.";
    case LaunchBlock::NoProfile:
      break;
  }
  return "No launch profile available for this platform yet - re-check for updates to refresh "
         "it, or set a custom executable under Game options > Launch options.";
}

LaunchTarget guard_executable_path(AppState& state, std::string_view app_id,
                                   const LaunchRequest& request) {
  // The overload looks up the launch folder again from the same id, so the state passed to it must
  // belong to that folder.
  return guard_executable_path(state, app_id, request,
                               quarn::read_install_summary(quarn::new_installation(
                                   apps::launch_folder(state, app_id), quarn::Platform::linux)));
}

LaunchTarget guard_executable_path(AppState& state, std::string_view app_id,
                                   const LaunchRequest& request,
                                   const std::optional<quarn::InstallState>& recorded) {
  const std::filesystem::path install_dir = apps::launch_folder(state, app_id);
  LaunchTarget target;
  target.working_dir = install_dir;
  // A folder whose update, repair or roll-back stopped while it put files in place holds neither
  // version; the refusal names the page's button, which tells a roll-back by the versions' order.
  if (recorded && recorded->unfinished) {
    const quarn::RunUnderWay& run = *recorded->unfinished;
    // A record written before runs said roll-back, or by a run not told, says update.
    const bool roll_back = run.operation == quarn::RunUnderWay::Operation::roll_back ||
                           updates::is_older(run.to, run.from);
    // Repair is tested first, so a repair is never reported as a roll-back, whatever its two
    // versions are. A run that is not a repair and goes from 1.3 to 1.2 counts as a roll-back even
    // when it is recorded as an update.
    target.block = quarn::is_repair(run) ? LaunchBlock::RepairUnfinished
                   : roll_back           ? LaunchBlock::RollBackUnfinished
                                         : LaunchBlock::UpdateUnfinished;
    return target;
  }
  const auto profiles = launch_config_of(recorded, install_dir, quarn::Platform::linux, app_id);
  std::map<std::string, core::LaunchOverrides> options;
  std::optional<std::string> selected;
  std::filesystem::path ugc;
  {
    // The lock covers only this block. What resolution needs is taken out into locals, so the disk
    // check below does not hold up other users of the settings.
    auto settings = state.settings.lock();
    options = core::lookup_launch_overrides(*settings, app_id);
    selected = core::lookup_selected_profile(*settings, app_id);
    ugc = settings->ugc_cache_dir;
  }
  auto resolved = resolve_launch(profiles, quarn::Platform::linux, request, launch_vars_for(ugc),
                                 options, selected);
  if (!resolved) return target;

  target.args = std::move(resolved->args);
  target.env = std::move(resolved->env);
  target.profile_id = resolved->id;
  if (resolved->working_dir) {
    // A working directory of "bin" becomes the install folder's bin, while "../other" is dropped
    // without a log entry and the install folder set above stays in use.
    if (auto dir = join_under_dir(install_dir, *resolved->working_dir)) target.working_dir = *dir;
  }
  // Arguments, environment and profile id are already filled in here, but without an executable
  // the block remains NoProfile.
  if (!resolved->executable) return target;
  // Only the user's own executable may be an absolute path outside the install folder; one named
  // by a profile must lie strictly inside it.
  auto placed = resolved->is_custom ? resolve_custom_path(install_dir, *resolved->executable)
                                    : join_under_dir(install_dir, *resolved->executable);
  if (!placed) {
    platform::log::warn("orvane::game",
                        resolved->is_custom
                            ? "launch blocked: custom executable escapes the install directory"
                            : "launch blocked: profile executable escapes the install directory",
                        {{"app_id", app_id}, {"executable", *resolved->executable}});
    return target;
  }
  std::error_code ec;
  // The error_code overload does not throw; a lookup that fails, for example on a folder without
  // search permission, counts as a missing file.
  const bool present = std::filesystem::exists(*placed, ec) && !ec;
  target.block = present ? LaunchBlock::Ready
                         : (resolved->is_custom ? LaunchBlock::CustomExecutableMissing
                                                : LaunchBlock::ProfileExecutableMissing);
  // The path is kept for a missing file too, so that the caller can log where it was expected.
  target.executable = std::move(*placed);
  return target;
}

}  // namespace orvane::game
