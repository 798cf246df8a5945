#include "ipc/project_query.hpp"

#include "app/app_state.hpp"
#include "kiv-core/project/editor_version.hpp"
#include "kiv-core/project/project_check.hpp"
#include "kiv-core/project/project_manifest.hpp"
#include "orvane-ipc/channel/channel_client.hpp"
#include "orvane-ipc/channel/frame.hpp"
#include "orvane-ipc/channel/rpc_codes.hpp"
#include "orvane-ipc/policy/peer_policy.hpp"
#include "platform/text/utf8.hpp"

namespace orvane::ipc {

namespace json = platform::json;

namespace {

ProjectQueryFailure failed(std::string text) {
  return {ProjectQueryFailure::Kind::failed, std::move(text)};
}

json::Value package_status(const std::string& name, const std::optional<std::string>& version,
                           const std::optional<std::string>& requested) {
  json::Value v = json::Value::object();
  v.set("name", name);
  v.set("version", text_or_null(version));
  v.set("requested", text_or_null(requested));
  return v;
}

}  // namespace

std::expected<kiv::UnityProject, std::string> check_peer_project(const std::string& path) {
  if (platform::text::trim(path).empty())
    return std::unexpected(std::string("the peer names no project"));
  auto project = kiv::open_unity_project(path);
  if (!project) return std::unexpected(project.error().message());
  return *project;
}

std::expected<std::string, ChannelError> peer_project_path(const ChannelClient& client,
                                                           bool dev_mode) {
  if (!client.peer)
    return std::unexpected(
        ChannelError{kNoProject, "a game the launcher started has no Unity project"});
  const PeerProcess& process = *client.peer->process;
  if (auto allowed = evaluate_peer_policy(process, dev_mode); !allowed)
    return std::unexpected(ChannelError{allowed.error().code, allowed.error().message});
  const auto& path = process.project_path_from_command_line;
  if (!path || platform::text::trim(*path).empty()) {
    return std::unexpected(
        ChannelError{kNoProject, "the process's command line names no -projectPath"});
  }
  return *path;
}

std::expected<json::Value, ProjectQueryFailure> read_project_status(const std::string& path) {
  auto project = check_peer_project(path);
  if (!project)
    return std::unexpected(
        ProjectQueryFailure{ProjectQueryFailure::Kind::not_a_project, project.error()});
  const bool managed = kiv::has_project_manifest(*project);
  kiv::ProjectManifest manifest;
  if (managed) {
    auto loaded = kiv::load_project_manifest(*project);
    if (!loaded) return std::unexpected(failed(loaded.error().message()));
    manifest = std::move(*loaded);
  }
  json::Value packages = json::Value::array();
  for (const auto& [name, locked] : manifest.locked) {
    std::optional<std::string> requested;
    if (const auto* r = manifest.dependencies.find(name)) requested = r->version;
    packages.push(package_status(name, locked.version, requested));
  }
  for (const auto& [name, request] : manifest.dependencies) {
    if (!manifest.locked.contains(name))
      packages.push(package_status(name, std::nullopt, request.version));
  }
  json::Value problems = json::Value::array();
  if (managed) {
    if (auto check = kiv::check_project(*project)) {
      for (const auto& p : check->problems) problems.push(p);
    } else {
      problems.push(check.error().message());
    }
  }
  std::optional<std::string> unity;
  if (auto version = kiv::read_editor_version(*project); version && *version)
    unity = (*version)->version;

  json::Value status = json::Value::object();
  status.set("projectPath", path);
  status.set("unityVersion", text_or_null(unity));
  status.set("managed", managed);
  status.set("needsMigration", !managed && kiv::has_vpm_manifest(*project));
  status.set("packages", std::move(packages));
  status.set("problems", std::move(problems));
  return in_key_order(std::move(status));
}

std::expected<json::Value, ProjectQueryFailure> run_project_query(AppState& state, bool status,
                                                                  const std::string& path) {
  if (status) return read_project_status(path);
  auto source = state.channel_services.package_reports();
  if (!source) {
    // Nothing can make the report yet; a path that is no project is still told so.
    if (auto project = check_peer_project(path); !project)
      return std::unexpected(
          ProjectQueryFailure{ProjectQueryFailure::Kind::not_a_project, project.error()});
    return std::unexpected(failed(std::string(kNoPackageReports)));
  }
  auto report = source(state, path);
  if (!report) return std::unexpected(std::move(report.error()));
  return in_key_order(std::move(*report));
}

}  // namespace orvane::ipc
