#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kiv/package_updates.hpp"
#include "platform/json/value.hpp"

namespace kiv {
struct UnityProject;
}
namespace orvane {
struct AppState;
}

namespace orvane::kiv {

// Why a peer's package question got no answer: its path names no project (the channel answers
// 1008), or the project or the package manager's files could not be read (-32603).
struct PeerFailure {
  enum class Kind { not_a_project, failed };
  Kind kind = Kind::failed;
  std::string text;
};

// The peer's project, opened with the path exactly as it came (only the emptiness test trims).
std::expected<::kiv::UnityProject, std::string> check_peer_project(const std::string& path);

// The answer to "kiv/projectStatus": read from the project's files only.
std::expected<platform::json::Value, PeerFailure> project_status(const std::string& path);

// The answer to "kiv/checkUpdates" and the content of "kiv/updatesAvailable": the project's
// updates against the cached listings only; nothing is fetched for a peer.
struct UpdatesReport {
  std::string project_path;
  std::vector<PackageUpdate> updates;
  std::optional<std::string> checked_at;
};
platform::json::Value to_json(const UpdatesReport& report);
std::expected<UpdatesReport, PeerFailure> report_project_packages(
    const std::shared_ptr<AppState>& state, const std::string& path);

}  // namespace orvane::kiv
