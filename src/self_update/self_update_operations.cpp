/*
 * Runs the check, the download and the install of a launcher update. Each entry point builds an
 * updater from the setup; download and apply then queue for the operation lock, so that they take
 * turns with the staged build, while the check runs without it. Under the lock the feed is asked
 * again, and its answer decides whether the staged build is dropped, used or passed over for a
 * fresh download. A build that fails its signature check on download is recorded in
 * SelfUpdateState, and that record is consulted before the same build is fetched again.
 */
#include "self_update/self_update_operations.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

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

// Holds back an offered build whose signature check failed, until the interface's next check
// after the hold; the status that says what failed and when the build is tried again.
SelfUpdateStatus hold_back(SelfUpdateState& su, const std::string& current,
                           const UpdateOffer& offer, const UpdaterError& error) {
  // With a hold of 10 minutes set at 14:03:20, the hold ends at 14:13:20 and the text says 14:14.
  const auto hold = offer.updater.config.hold_back;
  // Shown rounded up to the minute, so that a check after the time shown is past the hold.
  const auto retry =
      std::chrono::ceil<std::chrono::minutes>(std::chrono::system_clock::now() + hold);
  // The format below adds its own full stop, so "bad key.." is cut to "bad key"; an empty message
  // ends the loop at once.
  std::string_view reason = error.message;
  while (reason.ends_with('.')) reason.remove_suffix(1);
  // What failed and when it is tried again come first: the title bar shows the start.
  std::string text = fmt::format(
      "Launcher {} failed its signature check and will be tried again after {:%H:%M}: {}.",
      offer.version, fmt::localtime(std::chrono::system_clock::to_time_t(retry)), reason);
  log::info(kLog, "self-update: build held back until it is tried again",
            {{"latest", offer.version}});
  // The steady clock keeps the length of the hold independent of changes to the wall clock. `text`
  // is copied here and moved into the status only afterwards.
  su.hold_back(offer, text, std::chrono::steady_clock::now() + hold);
  return held_back_status(current, offer, std::move(text));
}

// Call with the operation lock held. No offer, a held-back build and a failed signature come back
// as a status; other failures come back as an error.
std::expected<SelfUpdateStatus, std::string> download_holding_lock(AppHandle& app,
                                                                   SelfUpdateState& su,
                                                                   const Updater& updater) {
  const std::string current = su.setup().current_version;
  auto outcome = check_self_update_feed(updater);
  if (!outcome) {
    log::warn(kLog, "self-update: pre-download check failed", {{"error", outcome.error().message}});
    return std::unexpected(outcome.error().message);
  }
  // Nothing newer is offered, so a build staged earlier is dropped and cannot be installed later.
  if (!*outcome) {
    su.clear();
    return unavailable_status(current);
  }
  UpdateOffer offer = std::move(**outcome);
  // An empty optional never equals a version, so with nothing staged this goes on towards the
  // download.
  if (su.staged_version() == offer.version) return make_available_status(current, offer, true);
  if (auto held = su.held_back(offer)) return held_back_status(current, offer, std::move(*held));
  auto file = download_update(app, offer);
  if (!file) {
    log::warn(kLog, "self-update: download failed", {{"error", file.error().message}});
    if (file.error().kind == UpdaterError::Kind::signature)
      return hold_back(su, current, offer, file.error());
    return std::unexpected(file.error().message);
  }
  log::info(kLog, "self-update: launcher update staged until the user updates",
            {{"latest", offer.version}, {"bytes", static_cast<unsigned long long>(file->size())}});
  // Built before the put, which moves `offer` away.
  auto status = make_available_status(current, offer, true);
  su.put(StagedUpdate{std::move(offer), std::move(*file)});
  return status;
}

// Call with the operation lock held. The staged version and the feed's answer together choose the
// build: with 1.4 staged, an offer of 1.5 is downloaded, an offer of 1.4 uses the staged file, and
// a failed feed check uses the staged 1.4 as well.
std::expected<ApplyResult, std::string> apply_holding_lock(AppHandle& app, SelfUpdateState& su,
                                                           const AppState& state,
                                                           const Updater& updater) {
  const std::string current = su.setup().current_version;
  const auto staged = su.staged_version();
  auto outcome = check_self_update_feed(updater);

  std::optional<StagedUpdate> build;
  if (outcome && !*outcome) {
    log::info(kLog, "self-update: apply called but already up to date - nothing to do",
              {{"current", current}});
    su.clear();
    return ApplyResult{ApplyOutcome::nothing_to_do, std::nullopt};
  }
  if (!outcome) {
    if (!staged) {
      log::warn(kLog, "self-update: pre-install check failed",
                {{"error", outcome.error().message}});
      return std::unexpected(outcome.error().message);
    }
    log::warn(kLog, "self-update: pre-install check failed; installing the staged build",
              {{"error", outcome.error().message}});
    // Taking moves the build out of the shared state, so a later path that wants to keep it must
    // put it back.
    auto taken = su.take_staged_update();
    if (!taken) return std::unexpected(taken.error());
    build = std::move(*taken);
  } else if (staged == (*outcome)->version) {
    auto taken = su.take_staged_update();
    if (!taken) return std::unexpected(taken.error());
    build = std::move(*taken);
  } else {
    UpdateOffer offer = std::move(**outcome);
    if (auto held = su.held_back(offer))
      return ApplyResult{ApplyOutcome::held_back, held_back_status(current, offer, *held)};
    auto file = download_update(app, offer);
    if (!file) {
      log::warn(kLog, "self-update: download failed", {{"error", file.error().message}});
      if (file.error().kind == UpdaterError::Kind::signature)
        return ApplyResult{ApplyOutcome::held_back, hold_back(su, current, offer, file.error())};
      return std::unexpected(file.error().message);
    }
    build = StagedUpdate{std::move(offer), std::move(*file)};
  }

  // apply_self_update asked this before queueing, but a game may have started during the wait or
  // the download. The put keeps the build, so a later apply can use it without a download.
  if (auto gate = defer_self_update_for_games(state); !gate) {
    su.put(std::move(*build));
    return std::unexpected(gate.error());
  }
  log::info(kLog, "self-update: installing launcher update",
            {{"current", current}, {"latest", build->update.version}});
  // Refers into `build`, so it must not be used once the put below has moved `build` away.
  const auto& config = build->update.updater.config;
  std::expected<void, UpdaterError> installed;
  // The file may have lain staged for a while, so its signature is checked again right before the
  // install. For a package, the digest from this check is the one the privileged copy is compared
  // with.
  if (auto verified = verify_update_file(build->file, build->update, config.pubkey,
                                         config.require_signed_version)) {
    installed = install_update(build->update, build->file, *verified);
  } else {
    installed = std::unexpected(verified.error());
  }
  // A failed verification and a failed install both end here; unless the kind is
  // needs_administrator, the build goes away with `build`.
  if (!installed) {
    log::warn(kLog, "self-update: install failed", {{"error", installed.error().message}});
    // The message names the build's file for the user's own install: it stays while the
    // launcher runs, and the next update installs it without a download.
    if (installed.error().kind == UpdaterError::Kind::needs_administrator)
      su.put(std::move(*build));
    return std::unexpected(installed.error().message);
  }
  log::info(kLog, "self-update: installed - relaunching", {{"latest", build->update.version}});
  // The restart waits for the work in flight to end, this operation's included: it is only
  // asked for here, and the operation ends with the lock given back.
  app.restart();
  return ApplyResult{ApplyOutcome::restarting, std::nullopt};
}

// The feed check's answer; the check takes no lock.
SelfUpdateStatus feed_status(SelfUpdateState& su, const Updater& updater,
                             const std::string& current) {
  log::info(kLog, "self-update: checking for launcher update", {{"current", current}});
  auto outcome = check_self_update_feed(updater);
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
  if (auto held = su.held_back(offer)) {
    log::info(kLog, "self-update: update held back",
              {{"current", current}, {"latest", offer.version}});
    return held_back_status(current, offer, std::move(*held));
  }
  // A staged build of another version is not ready: with 1.4 staged and 1.5 offered, a download is
  // still needed.
  const bool ready = su.staged_version() == offer.version;
  log::info(kLog, "self-update: update available",
            {{"current", current}, {"latest", offer.version}, {"ready", ready}});
  return make_available_status(current, offer, ready);
}

}  // namespace

SelfUpdateStatus check_self_update(SelfUpdateState& su) {
  const std::string current = su.setup().current_version;
  auto updater = built_updater(su);
  if (!updater) return unavailable_status(current, updater.error());
  auto status = feed_status(su, *updater, current);
  // Set after the feed's answer, so a new version is still reported to a launcher that cannot
  // install it itself.
  status.cannot_install = cannot_install_reason(*updater);
  return status;
}

void download_self_update(AppHandle& app, std::shared_ptr<SelfUpdateState> su, StatusAnswer done) {
  auto updater = built_updater(*su);
  if (!updater) return done(std::unexpected(updater.error()));
  // Nothing is fetched that this build could not install.
  if (auto reason = cannot_install_reason(*updater)) return done(std::unexpected(*reason));
  // `app` is captured by reference and must outlive the queued work; `su` is shared, which keeps
  // the state alive. The unnamed Turn lives until the lambda ends, so `done` runs with the lock
  // still held and must not wait for another operation.
  su->acquire_operation(app.runtime(), [&app, su, updater = std::move(*updater),
                                        done = std::move(done)](SelfUpdateState::Turn) {
    done(download_holding_lock(app, *su, updater));
  });
}

void apply_self_update(AppHandle& app, std::shared_ptr<SelfUpdateState> su,
                       std::shared_ptr<const AppState> state, ApplyAnswer done) {
  // Asked first, so that a running game is refused without queueing or touching the network.
  if (auto gate = defer_self_update_for_games(*state); !gate)
    return done(std::unexpected(gate.error()));
  auto updater = built_updater(*su);
  if (!updater) return done(std::unexpected(updater.error()));
  if (auto reason = cannot_install_reason(*updater)) return done(std::unexpected(*reason));
  su->acquire_operation(app.runtime(), [&app, su, state, updater = std::move(*updater),
                                        done = std::move(done)](SelfUpdateState::Turn) {
    done(apply_holding_lock(app, *su, *state, updater));
  });
}

}  // namespace orvane::self_update
