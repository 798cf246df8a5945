#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::kiv {

// The Templates screen: the template packages the repositories offer (official ones first, then
// by display name), every local template with its definition or read error, and the
// collection's warnings. One unreadable template or repository never fails it.
std::expected<platform::json::Value, std::string> templates_view(
    const std::shared_ptr<AppState>& state, bool refresh);

}  // namespace orvane::kiv
