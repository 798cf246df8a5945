#pragma once

#include <optional>
#include <string>

#include "platform/json/value.hpp"
#include "self_update/update_offer.hpp"

namespace orvane::self_update {

// What the check and the download answer.
struct SelfUpdateStatus {
  bool available = false;
  std::string current_version;
  std::optional<std::string> latest_version;
  std::optional<std::string> notes;
  bool ready = false;
  std::optional<std::string> error;

  // All six keys, in order; a missing text is null.
  platform::json::Value to_json() const;
};

SelfUpdateStatus make_available_status(std::string current_version, const UpdateOffer& offer,
                                       bool ready);
// Not available; with `error` when the check failed.
SelfUpdateStatus unavailable_status(std::string current_version,
                                    std::optional<std::string> error = std::nullopt);

}  // namespace orvane::self_update
