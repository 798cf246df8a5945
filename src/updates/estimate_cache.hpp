#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::updates {

// The download sizes estimated by update checks, by game, for the process's life: an estimate is
// reused while neither the store's version nor the installed one has changed.
struct CachedEstimate {
  std::string available_version;
  std::optional<std::string> installed_version;
  std::uint64_t download_size = 0;
};

std::optional<std::uint64_t> cached_estimate(const std::string& game_id,
                                             const std::string& available,
                                             const std::optional<std::string>& installed);
void remember_estimate(const std::string& game_id, CachedEstimate estimate);

}  // namespace orvane::updates
