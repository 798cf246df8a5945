#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ipc/channel_services.hpp"
#include "kiv-core/project/unity_project.hpp"
#include "platform/json/value.hpp"

namespace orvane {
struct AppState;
}

namespace orvane::ipc {

class ChannelClient;

struct ChannelError {
  std::int32_t code = 0;
  std::string detail;
};


// The Unity project a client works on: the -projectPath of its command line, once the policy
// admits it. A started game has none.
std::expected<std::string, ChannelError> peer_project_path(const ChannelClient& client,
                                                           bool dev_mode);

// The project's package status read from its files (status) or the package manager's update
// report (not status).
std::expected<platform::json::Value, ProjectQueryFailure> run_project_query(
    AppState& state, bool status, const std::string& path);

// The status alone: requests and lock of Packages/kiv-manifest.json, its problems, the editor
// version and whether it still needs migrating.
std::expected<platform::json::Value, ProjectQueryFailure> read_project_status(
    const std::string& path);

}  // namespace orvane::ipc
