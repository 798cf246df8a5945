#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

// The package browser: offered packages (one row per name, filtered by repository and by a
// case-blind substring of name, display name and description) sorted by display name, every
// repository row, and the collection's warnings.
std::expected<platform::json::Value, std::string> browse(
    const std::shared_ptr<AppState>& state, const std::optional<std::string>& repository,
    const std::optional<std::string>& search, bool refresh);

void kiv_browse_command(commands::Call& call);

}  // namespace orvane::kiv
