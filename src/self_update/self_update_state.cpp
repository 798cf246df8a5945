/*
 * Keeps the staged build and the record of a held-back one behind one mutex, and hands out turns
 * on a separate operation lock. The mutex is needed because the check reads both without a turn,
 * while a download or an install may be changing them.
 */
#include "self_update/self_update_state.hpp"

#include <utility>

#include "platform/runtime/granted_task.hpp"

namespace orvane::self_update {

std::optional<std::string> SelfUpdateState::staged_version() const {
  std::lock_guard lock(staged_mutex_);
  if (!staged_) return std::nullopt;
  return staged_->update.version;
}

void SelfUpdateState::put(StagedUpdate update) {
  // Declared before the guard and so destroyed after it: the old build is torn down with the mutex
  // already free.
  std::optional<StagedUpdate> dropped;
  std::lock_guard lock(staged_mutex_);
  dropped = std::exchange(staged_, std::move(update));
}

void SelfUpdateState::clear() {
  std::optional<StagedUpdate> dropped;
  std::lock_guard lock(staged_mutex_);
  dropped = std::exchange(staged_, std::nullopt);
}

std::expected<StagedUpdate, std::string> SelfUpdateState::take_staged_update() {
  std::lock_guard lock(staged_mutex_);
  if (!staged_)
    return std::unexpected(std::string("The downloaded update is no longer available."));
  StagedUpdate out = std::move(*staged_);
  // A moved-from optional still holds a value, so without the reset staged_version would report a
  // build that is gone.
  staged_.reset();
  return out;
}

void SelfUpdateState::acquire_operation(platform::runtime::Runtime& runtime,
                                        std::function<void(Turn)> then) {
  platform::runtime::run_when_granted(runtime, *operation_lock_, 1, /*blocking=*/true,
                                      std::move(then));
}

std::size_t SelfUpdateState::operations_waiting() const {
  return operation_lock_->waiting();
}

void SelfUpdateState::hold_back(const UpdateOffer& offer, std::string text,
                                std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(staged_mutex_);
  held_back_ = HeldBack{offer.version, offer.download_url, offer.signature, std::move(text), until};
}

std::optional<std::string> SelfUpdateState::held_back(const UpdateOffer& offer) const {
  std::lock_guard lock(staged_mutex_);
  if (!held_back_ || std::chrono::steady_clock::now() >= held_back_->until) return std::nullopt;
  // The same version offered with a new URL or signature counts as another build and is not held
  // back.
  if (held_back_->version != offer.version || held_back_->download_url != offer.download_url ||
      held_back_->signature != offer.signature)
    return std::nullopt;
  return held_back_->text;
}

}  // namespace orvane::self_update
