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
  // The version of an offered build that failed its signature check and is held back (not
  // offered; `error` says why and when it is tried again).
  std::optional<std::string> held_back_version;
  // Why this build cannot install an update (so that it fetches none, and the page points to
  // where the new version is); none when it can.
  std::optional<std::string> cannot_install;

  // All eight keys, in order; a missing text is null.
  platform::json::Value to_json() const;
};

SelfUpdateStatus make_available_status(std::string current_version, const UpdateOffer& offer,
                                       bool ready);
// Not available; with `error` when the check failed.
SelfUpdateStatus unavailable_status(std::string current_version,
                                    std::optional<std::string> error = std::nullopt);
// Not available, because the offered build failed its signature check; `text` says so.
SelfUpdateStatus held_back_status(std::string current_version, const UpdateOffer& offer,
                                  std::string text);

}  // namespace orvane::self_update
