#pragma once

#include <optional>
#include <string>

#include "self_update/updater.hpp"

namespace orvane::self_update {

// A newer build the feed offers for this platform, with the updater that found it (its request
// settings and install target serve the download and the install).
struct UpdateOffer {
  std::string current_version;
  std::string version;  // canonical, without leading "v"
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;
  Updater updater;
  // The feed address that offered it: a build offered over HTTPS is fetched over HTTPS only.
  std::string feed_url;
};

}  // namespace orvane::self_update
