#include "self_update/self_update_state.hpp"

#include <utility>

namespace orvane::self_update {

std::optional<std::string> SelfUpdateState::staged_version() const {
  std::lock_guard lock(staged_mutex_);
  if (!staged_) return std::nullopt;
  return staged_->update.version;
}

void SelfUpdateState::put(StagedUpdate update) {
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
  staged_.reset();
  return out;
}

}  // namespace orvane::self_update
