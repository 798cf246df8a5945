#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}
namespace orvane::commands {
class Call;
}

namespace orvane::kiv {

using ProjectOperation = std::function<std::expected<platform::json::Value, std::string>()>;

// Queues `operation` behind the project operations before it (without holding a runtime worker
// while it waits), runs it on the runtime's blocking pool once project_op_lock is its own (again
// holding no worker), releases the lock and answers the call with the result. `call` must be the
// call of an asynchronous command.
void run_in_project_turn(commands::Call& call, AppState& state, ProjectOperation operation);

}  // namespace orvane::kiv
