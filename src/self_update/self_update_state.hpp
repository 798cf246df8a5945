#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/sync/semaphore.hpp"
#include "self_update/build_file.hpp"
#include "self_update/update_offer.hpp"
#include "self_update/updater.hpp"

namespace orvane::platform::runtime {
class Runtime;
}

namespace orvane::self_update {

// A downloaded, verified build waiting to be installed: its file goes when this does.
struct StagedUpdate {
  UpdateOffer update;
  BuildFile file;
};

// The self-update part of the managed state, one per process.
class SelfUpdateState {
 public:
  // The hold of the operation lock, given back when it goes.
  using Turn = platform::sync::Permits;

  explicit SelfUpdateState(UpdaterSetup setup) : setup_(std::move(setup)) {}

  const UpdaterSetup& setup() const { return setup_; }

  // The version text of the staged build, if any.
  std::optional<std::string> staged_version() const;
  // Replaces whatever is staged.
  void put(StagedUpdate update);
  void clear();
  // Moves the staged build out; "The downloaded update is no longer available." when none.
  std::expected<StagedUpdate, std::string> take_staged_update();

  // The operation lock, held by a download and an apply for their whole run so that they never
  // overlap (the check takes no lock): runs `then` on the runtime's blocking pool once the lock
  // is the caller's. A caller waits for its turn as a queued continuation, so no task worker
  // waits for a download that holds the lock.
  void acquire_operation(platform::runtime::Runtime& runtime, std::function<void(Turn)> then);
  // Operations waiting for their turn.
  std::size_t operations_waiting() const;

  // An offered build whose signature check failed is held back, with the text that says so,
  // until `until`; the same build (version, address and signature) is not offered before then.
  void hold_back(const UpdateOffer& offer, std::string text,
                 std::chrono::steady_clock::time_point until);
  // The text when this offer is held back now.
  std::optional<std::string> held_back(const UpdateOffer& offer) const;

 private:
  struct HeldBack {
    std::string version;
    std::string download_url;
    std::string signature;
    std::string text;
    std::chrono::steady_clock::time_point until;
  };

  const UpdaterSetup setup_;
  mutable std::mutex staged_mutex_;
  std::optional<StagedUpdate> staged_;
  std::optional<HeldBack> held_back_;
  const std::shared_ptr<platform::sync::Semaphore> operation_lock_ =
      platform::sync::Semaphore::create(1);
};

}  // namespace orvane::self_update
