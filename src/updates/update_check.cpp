/*
 * Tells whether the store's version of a game differs from the installed one, how much an update
 * would download and what a stopped run left behind. Cheaper answers come first: custom games, a
 * missing session, then the version manifest against the recorded state. Build manifests are
 * loaded only when the versions differ and no cached estimate serves. On the way the check may
 * refresh the recorded launch profiles, prune launch options from the settings, or record a new
 * version whose files are unchanged; it claims the install folder before writing there. Without an
 * estimate, the depots' full download total stands in.
 */
#include "updates/update_check.hpp"

#include <set>

#include <fmt/format.h>

#include "api/api_client.hpp"
#include "app/app_state.hpp"
#include "apps/installed_registry.hpp"
#include "apps/unfinished_install.hpp"
#include "auth/account.hpp"
#include "game/launch_target.hpp"
#include "launcher-core/settings/settings_store.hpp"
#include "platform/log/log.hpp"
#include "quarn-core/install/disk_space.hpp"
#include "quarn-core/install/install_dir_claims.hpp"
#include "quarn-core/state/install_state.hpp"
#include "quarn-core/update/download_estimate.hpp"
#include "quarn-core/update/version_adoption.hpp"
#include "updates/download_size.hpp"
#include "updates/estimate_cache.hpp"
#include "updates/staged_files.hpp"
#include "updates/version_manifest_fetch.hpp"
#include "updates/version_order.hpp"

namespace orvane::updates {

namespace fs = std::filesystem;
namespace log = platform::log;
using Result = UpdateCheckResult;

namespace {

constexpr std::string_view kLog = "orvane::updates";

// Keeps the state file's launch profiles equal to the store's, and drops the launch options
// that no longer exist.
void refresh_launch_options(AppState& state, const std::string& game_id,
                            const quarn::Installation& installation,
                            const quarn::GameConfig& config) {
  auto changed = quarn::refresh_launch_config(installation, config);
  if (!changed) {
    log::warn(kLog, "update check: failed to refresh cached launch config",
              {{"e", changed.error().message()}, {"game_id", game_id}});
    return;
  }
  // The settings are looked at only when the profiles in the state file have just changed.
  if (!*changed) return;
  log::info(kLog, "update check: refreshed cached launch config", {{"game_id", game_id}});
  std::set<std::string, std::less<>> offered;
  for (const auto& p : config.launch) offered.insert(p.id);
  // The lock is held until the save is done, so no other change to the settings comes between the
  // pruning and the write.
  auto settings = state.settings.lock();
  if (!core::prune_launch_overrides(*settings, game_id, offered)) return;
  // A failed save is only logged: nothing here puts the pruned options back, and the update check
  // goes on.
  if (auto saved = core::save_settings(*settings); !saved) {
    log::warn(kLog, "failed to persist pruned launch options",
              {{"e", saved.error().chain()}, {"game_id", game_id}});
  } else {
    log::info(kLog, "pruned launch overrides/selection for deleted launch options",
              {{"game_id", game_id}});
  }
}

// A stopped run recorded in the install state first; else a game whose program, a file of the
// installed version, is missing: a repair brings it back.
InstallCondition install_condition(AppState& state, const std::string& game_id,
                                   const quarn::Installation& installation,
                                   const std::optional<quarn::InstallState>& recorded) {
  if (!recorded) return InstallCondition::none;
  if (recorded->unfinished) {
    return quarn::is_repair(*recorded->unfinished) ? InstallCondition::repair_unfinished
                                                   : InstallCondition::update_unfinished;
  }
  const auto target = game::guard_executable_path(state, game_id, game::LaunchRequest{}, recorded);
  // Any other reason the game can't be launched is not a matter of missing files, so it is not
  // reported here.
  if (target.block != game::LaunchBlock::ProfileExecutableMissing || !target.executable)
    return InstallCondition::none;
  // Made relative to the install folder, with forward slashes, to compare with the paths in the
  // state file: a program at /games/a/bin/run in /games/a becomes "bin/run".
  const std::string program =
      target.executable->lexically_relative(installation.install_dir()).generic_string();
  bool listed = false;
  // The file list is walked only in this rare case, since the summary the caller read leaves it
  // out.
  const auto walked = quarn::read_install_state(
      installation, [&](std::size_t, std::string_view, std::string_view path,
                        const quarn::Multihash&) { listed = listed || path == program; });
  // A read that fails partway counts as none, even if the program was seen before the failure.
  return walked && listed ? InstallCondition::files_missing : InstallCondition::none;
}

}  // namespace

// Only a client that can't be built comes back as the unexpected text; later failures that end the
// check are a Result::Error, so callers have to handle both.
std::expected<Result, std::string> check_game_update(AppState& state, const std::string& game_id,
                                                     std::optional<bool> fresh) {
  // Custom games are answered before the session is looked at, so they need no sign-in. Each lock
  // here lasts for its own statement, and none is held while the manifest is fetched.
  if (core::find_custom_game(*state.settings.lock(), game_id)) return Result{Result::Custom{}};
  const auto token = auth::session_token(*state.session.lock());
  if (!token) return Result{Result::NotSignedIn{}};
  const std::string branch =
      core::lookup_selected_branch(*state.settings.lock(), game_id, state.config.content.branch);

  auto client = api::api_client_from_state(state, token);
  if (!client) return std::unexpected(std::move(client.error()));
  auto fetched = fetch_version_manifest(*client, game_id, branch, fresh.value_or(false));
  if (!fetched) {
    // A reply that means the session is gone is applied to the state and told as not signed in;
    // other fetch failures keep their text.
    if (auth::session_loss_reason(fetched.error())) {
      auth::apply_session_loss(state, fetched.error(), token);
      return Result{Result::NotSignedIn{}};
    }
    const std::string text = api::describe_api_error(fetched.error());
    log::warn(kLog, "update check: manifest fetch failed", {{"error", text}, {"branch", branch}});
    return Result{Result::Error{text}};
  }
  const quarn::VersionManifest& vm = *fetched;

  auto found = apps::lookup_game_entry(state, game_id);
  if (!found) return Result{Result::Error{std::move(found.error())}};
  const fs::path install_dir = std::move(*found);
  const bool files_present = apps::holds_unfinished_install(install_dir);
  const quarn::Installation installation =
      quarn::new_installation(install_dir, quarn::Platform::linux);
  // Read once for the whole check, without the list of files, which only the estimate walks.
  std::optional<quarn::InstallState> recorded = quarn::read_install_summary(installation);
  const std::optional<std::string> installed =
      recorded ? std::optional<std::string>(recorded->version) : std::nullopt;

  // Profiles equal to the store's leave the file as it is, and it is not read again to see so.
  if (quarn::has_install_state(installation) &&
      !(recorded && recorded->config.launch == vm.config.launch)) {
    // The state file is rewritten here; an install or removal of the folder must not run meanwhile.
    auto claim = quarn::claim_install_dir(install_dir, "an update check", quarn::ClaimSpan::brief);
    // The claim stays in scope over both the rewrite and the second read; if it can't be had, the
    // check ends with an error.
    if (!claim) return Result{Result::Error{std::move(claim.error())}};
    refresh_launch_options(state, game_id, installation, vm.config);
    // With the profiles it may have just written.
    recorded = quarn::read_install_summary(installation);
  }

  const std::string installed_debug = installed ? fmt::format("Some(\"{}\")", *installed) : "None";
  log::info(kLog, "update check ok",
            {{"available", vm.version}, {"installed", installed_debug}, {"branch", branch}});

  std::uint64_t install_total = 0, download_total = 0;
  for (const auto& d : vm.depots) {
    // Only depots that apply here count: two of 10 and 5 GB that do and one of 8 GB that doesn't
    // make 15 GB.
    if (!applies_here(d)) continue;
    install_total += d.install_size_bytes;
    download_total += d.download_size_bytes;
  }

  if (!installed) {
    // With no recorded version there is nothing to compare or estimate against, so the full totals
    // are given.
    Result::Available a{std::nullopt, vm.version, install_total, download_total, false,
                        files_present};
    if (files_present) {
      // An unfinished install on a disk that filled up: what is still missing to finish it.
      const quarn::ForeignFolders foreign(
          apps::other_install_dirs(*state.launcher_state.lock(), game_id));
      a.room_needed_bytes = quarn::first_install_shortfall(install_dir, install_total, foreign);
    }
    return Result{std::move(a)};
  }
  // What a failed or stopped run of an installed game left, which the page offers to discard.
  const bool staged = has_staged_files(installation);
  const InstallCondition condition = install_condition(state, game_id, installation, recorded);
  // Even a game at the current version carries the leftovers and the condition, so missing files
  // or an unfinished repair still reach the caller.
  if (*installed == vm.version) return Result{Result::UpToDate{vm.version, staged, condition}};

  // The answers for an installed game differ only in the download size, which is cached, estimated
  // or the full total.
  const auto available = [&](std::uint64_t download) {
    Result::Available a{
        installed, vm.version, install_total, download, is_older(vm.version, *installed),
        false,     staged};
    a.condition = condition;
    return Result{std::move(a)};
  };
  // What a stopped run left staged changes what is left to fetch, run by run: estimated afresh.
  if (!staged) {
    if (auto cached = cached_estimate(game_id, vm.version, installed)) return available(*cached);
  }

  // Starts out as an error, so a client that can't be built and manifests that can't be loaded
  // take the same way out below.
  std::expected<std::vector<quarn::LoadedDepot>, platform::ContextError> depots =
      std::unexpected(platform::ContextError("build manifest http client"));
  if (auto manifest_client = build_manifest_client())
    depots = load_platform_manifests(*manifest_client, vm);
  if (!depots) {
    log::warn(kLog, "update check: manifests for the estimate unavailable",
              {{"error", depots.error().chain()}});
    // Not remembered, so the next check tries for a real estimate again.
    return available(download_total);
  }
  {
    // Adopting a version may write the state file, hence a second claim; the block ends it before
    // the estimate begins.
    auto claim = quarn::claim_install_dir(install_dir, "an update check", quarn::ClaimSpan::brief);
    if (!claim) return Result{Result::Error{std::move(claim.error())}};
    auto adopted = quarn::adopt_unchanged_version(installation, vm.version, branch, *depots);
    if (!adopted) {
      // Only logged: the version is then offered as an ordinary update.
      log::warn(kLog, "update check: could not record the unchanged version",
                {{"error", adopted.error().message()}});
    } else if (*adopted) {
      log::info(kLog, "update check: this platform's files are unchanged, took the version",
                {{"version", vm.version}});
      return Result{Result::UpToDate{vm.version, staged, condition}};
    }
  }
  const auto estimate = quarn::estimate_download(installation, *depots);
  if (!estimate) return available(download_total);
  const std::uint64_t download = estimated_download_size(*estimate, install_total, download_total);
  log::debug(kLog, "update check: download estimated",
             {{"est", estimate->debug_text()}, {"chunks", download - estimate->patch_bytes}});
  // Kept under the same condition as the lookup above: a size lowered by staged files would be
  // wrong once they are discarded.
  if (!staged) remember_estimate(game_id, CachedEstimate{vm.version, installed, download});
  return available(download);
}

}  // namespace orvane::updates
