#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-core/error/content_error.hpp"
#include "quarn-core/manifest/game_config.hpp"
#include "quarn-core/run/installation.hpp"
#include "quarn-core/update/loaded_depot.hpp"

// Questions about an install directory that its state file answers, without its content.
namespace quarn {

// The recorded version, or none without a readable state file.
std::optional<std::string> read_installed_version(const Installation& installation);

// Keeps the recorded launch configuration equal to the store's: rewrites the state file only when
// the profiles differ. True when it did.
std::expected<bool, ContentError> refresh_launch_config(const Installation& installation,
                                                        const GameConfig& config);

// When the new version changes none of this platform's files (the same depots, the same paths
// with the same root hashes), records the new version and branch without downloading anything.
// True when it did.
std::expected<bool, ContentError> adopt_unchanged_version(const Installation& installation,
                                                          std::string_view version,
                                                          std::string_view branch,
                                                          const std::vector<LoadedDepot>& depots);

}  // namespace quarn
