#include "self_update/self_update_operations.hpp"

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "platform/log/log.hpp"
#include "self_update/feed_check.hpp"
#include "self_update/game_gate.hpp"
#include "self_update/install_update.hpp"
#include "self_update/signature_check.hpp"
#include "self_update/update_download.hpp"

namespace orvane::self_update {

namespace log = platform::log;

namespace {

constexpr std::string_view kLog = "orvane::self_update";

std::expected<Updater, std::string> built_updater(const SelfUpdateState& su) {
  auto updater = build_updater(su.setup());
  if (!updater) {
    log::warn(kLog, "self-update: failed to build updater", {{"error", updater.error().message}});
    return std::unexpected(updater.error().message);
  }
  return std::move(*updater);
}

}  // namespace

SelfUpdateStatus check_self_update(SelfUpdateState& su) {
  const std::string current = su.setup().current_version;
  auto updater = built_updater(su);
  if (!updater) return unavailable_status(current, updater.error());
  log::info(kLog, "self-update: checking for launcher update", {{"current", current}});
  auto outcome = check_self_update_feed(*updater);
  if (!outcome) {
    log::warn(kLog, "self-update: check failed",
              {{"current", current}, {"error", outcome.error().message}});
    return unavailable_status(current, outcome.error().message);
  }
  if (!*outcome) {
    log::info(kLog, "self-update: up to date", {{"current", current}});
    return unavailable_status(current);
  }
  const auto& offer = **outcome;
  const bool ready = su.staged_version() == offer.version;
  log::info(kLog, "self-update: update available",
            {{"current", current}, {"latest", offer.version}, {"ready", ready}});
  return make_available_status(current, offer, ready);
}

std::expected<SelfUpdateStatus, std::string> download_self_update(AppHandle& app,
                                                                  SelfUpdateState& su) {
  const std::string current = su.setup().current_version;
  auto updater = built_updater(su);
  if (!updater) return std::unexpected(updater.error());
  std::lock_guard operation(su.operation_lock);
  auto outcome = check_self_update_feed(*updater);
  if (!outcome) {
    log::warn(kLog, "self-update: pre-download check failed", {{"error", outcome.error().message}});
    return std::unexpected(outcome.error().message);
  }
  if (!*outcome) {
    su.clear();
    return unavailable_status(current);
  }
  UpdateOffer offer = std::move(**outcome);
  if (su.staged_version() == offer.version) return make_available_status(current, offer, true);
  auto bytes = download_update(app, offer);
  if (!bytes) {
    log::warn(kLog, "self-update: download failed", {{"error", bytes.error().message}});
    return std::unexpected(bytes.error().message);
  }
  log::info(kLog, "self-update: launcher update staged until the user updates",
            {{"latest", offer.version}, {"bytes", static_cast<unsigned long long>(bytes->size())}});
  auto status = make_available_status(current, offer, true);
  su.put(StagedUpdate{std::move(offer), std::move(*bytes)});
  return status;
}

std::expected<ApplyOutcome, std::string> apply_self_update(AppHandle& app, SelfUpdateState& su,
                                                           const AppState& state) {
  const std::string current = su.setup().current_version;
  if (auto gate = defer_self_update_for_games(state); !gate) return std::unexpected(gate.error());
  auto updater = built_updater(su);
  if (!updater) return std::unexpected(updater.error());
  std::lock_guard operation(su.operation_lock);
  const auto staged = su.staged_version();
  auto outcome = check_self_update_feed(*updater);

  std::optional<StagedUpdate> build;
  if (outcome && !*outcome) {
    log::info(kLog, "self-update: apply called but already up to date - nothing to do",
              {{"current", current}});
    su.clear();
    return ApplyOutcome::nothing_to_do;
  }
  if (!outcome) {
    if (!staged) {
      log::warn(kLog, "self-update: pre-install check failed",
                {{"error", outcome.error().message}});
      return std::unexpected(outcome.error().message);
    }
    log::warn(kLog, "self-update: pre-install check failed; installing the staged build",
              {{"error", outcome.error().message}});
    auto taken = su.take_staged_update();
    if (!taken) return std::unexpected(taken.error());
    build = std::move(*taken);
  } else if (staged == (*outcome)->version) {
    auto taken = su.take_staged_update();
    if (!taken) return std::unexpected(taken.error());
    build = std::move(*taken);
  } else {
    UpdateOffer offer = std::move(**outcome);
    auto bytes = download_update(app, offer);
    if (!bytes) {
      log::warn(kLog, "self-update: download failed", {{"error", bytes.error().message}});
      return std::unexpected(bytes.error().message);
    }
    build = StagedUpdate{std::move(offer), std::move(*bytes)};
  }

  if (auto gate = defer_self_update_for_games(state); !gate) {
    su.put(std::move(*build));
    return std::unexpected(gate.error());
  }
  log::info(kLog, "self-update: installing launcher update",
            {{"current", current}, {"latest", build->update.version}});
  const auto& config = build->update.updater.config;
  const auto* data = reinterpret_cast<const std::uint8_t*>(build->bytes.data());
  auto installed = verify_update_signature({data, build->bytes.size()}, build->update,
                                           config.pubkey, config.require_signed_version);
  if (installed) installed = install_update(build->update, build->bytes);
  if (!installed) {
    log::warn(kLog, "self-update: install failed", {{"error", installed.error().message}});
    return std::unexpected(installed.error().message);
  }
  log::info(kLog, "self-update: installed - relaunching", {{"latest", build->update.version}});
  app.restart();
  return ApplyOutcome::restarting;
}

}  // namespace orvane::self_update
