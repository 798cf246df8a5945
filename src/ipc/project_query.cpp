/*
 * Finds the project a connected program may ask about and produces the status or package report
 * for it. peer_project_path takes the path from the process's command line, and run_project_query
 * then answers for a path. Failures in reading a project keep "not a project" apart from other
 * errors, so callers can tell the two cases apart.
 */
#include "ipc/project_query.hpp"

#include "app/app_state.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/project_check.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "kiv/peer_requests.hpp"
#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "platform/json/key_order.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::ipc {

namespace json = platform::json;

namespace {

ProjectQueryFailure failed(std::string text) {
  return {ProjectQueryFailure::Kind::failed, std::move(text)};
}


}  // namespace

std::expected<std::string, ChannelError> peer_project_path(const ChannelClient& client,
                                                           bool dev_mode) {
  if (!client.peer)
    return std::unexpected(
        ChannelError{kNoProject, "a game the launcher started has no Unity project"});
  const PeerProcess& process = *client.peer->process;
  // The policy comes before the path, so a refused process does not learn whether its command line
  // named a project.
  if (auto allowed = evaluate_peer_policy(process, dev_mode); !allowed)
    return std::unexpected(ChannelError{allowed.error().code, allowed.error().message});
  const auto& path = process.project_path_from_command_line;
  // Trimming serves only the test: a path of blanks counts as missing, but a real path is returned
  // exactly as given.
  if (!path || platform::text::trim(*path).empty()) {
    return std::unexpected(
        ChannelError{kNoProject, "the process's command line names no -projectPath"});
  }
  return *path;
}

std::expected<json::Value, ProjectQueryFailure> read_project_status(const std::string& path) {
  auto status = orvane::kiv::project_status(path);
  if (!status) {
    const bool no_project = status.error().kind == orvane::kiv::PeerFailure::Kind::not_a_project;
    return std::unexpected(ProjectQueryFailure{
        no_project ? ProjectQueryFailure::Kind::not_a_project : ProjectQueryFailure::Kind::failed,
        std::move(status.error().text)});
  }
  return json::in_key_order(std::move(*status));
}

// The flag picks between two queries: true reads the project's status directly, false asks the
// package report source.
std::expected<json::Value, ProjectQueryFailure> run_project_query(AppState& state, bool status,
                                                                  const std::string& path) {
  if (status) return read_project_status(path);
  // The source is fetched anew for each query and may be empty, so a report can succeed later once
  // one has been provided.
  auto source = state.channel_services.package_reports();
  if (!source) {
    // Nothing can make the report yet; a path that is no project is still told so.
    if (auto project = orvane::kiv::check_peer_project(path); !project)
      return std::unexpected(
          ProjectQueryFailure{ProjectQueryFailure::Kind::not_a_project, project.error()});
    return std::unexpected(failed(std::string(kNoPackageReports)));
  }
  auto report = source(state, path);
  // The source already reports its errors as ProjectQueryFailure, so its kind and text are passed
  // on unchanged.
  if (!report) return std::unexpected(std::move(report.error()));
  return json::in_key_order(std::move(*report));
}

}  // namespace orvane::ipc
