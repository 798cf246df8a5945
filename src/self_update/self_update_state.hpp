#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "self_update/update_offer.hpp"
#include "self_update/updater.hpp"

namespace orvane::self_update {

// A downloaded, verified build waiting to be installed; held in memory only.
struct StagedUpdate {
  UpdateOffer update;
  std::string bytes;
};

// The self-update part of the managed state, one per process.
class SelfUpdateState {
 public:
  explicit SelfUpdateState(UpdaterSetup setup) : setup_(std::move(setup)) {}

  const UpdaterSetup& setup() const { return setup_; }

  // The version text of the staged build, if any.
  std::optional<std::string> staged_version() const;
  // Replaces whatever is staged.
  void put(StagedUpdate update);
  void clear();
  // Moves the staged build out; "The downloaded update is no longer available." when none.
  std::expected<StagedUpdate, std::string> take_staged_update();

  // Held by a download and an apply for their whole run, so that they never overlap. The check
  // takes no lock.
  std::mutex operation_lock;

 private:
  const UpdaterSetup setup_;
  mutable std::mutex staged_mutex_;
  std::optional<StagedUpdate> staged_;
};

}  // namespace orvane::self_update
